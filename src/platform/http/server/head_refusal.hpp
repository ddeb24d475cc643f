#pragma once
// HTTP/1.1 request heads that are answered with an error instead of being served: a head past its
// limit (431), a head that does not parse (400, RFC 9112 2.2), and a head whose body length cannot
// be known for certain (400, RFC 9112 6.1 and 6.3). Where such a body ends, and so where the next request starts, is unknown, so the
// connection is closed after the reply and nothing more on it is read as a request.

#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <optional>
#include <string_view>

namespace quorvane::http {

struct HeadRefusal {
  int status;
  std::string_view text;
};

using RequestHeadParser = boost::beast::http::request_parser<boost::beast::http::buffer_body>;

// For a head read that failed with `error`: its refusal, or nothing when the failure is not the
// head's own (the client left or ended the stream before a whole head, the socket failed) and the
// connection is dropped.
std::optional<HeadRefusal> refusal_for_failed_head(const RequestHeadParser& parser,
                                                   const boost::system::error_code& error);

// For a head read whole in `head_size` bytes: its refusal, or nothing when it can be served.
std::optional<HeadRefusal> refusal_for_head(const RequestHeadParser& parser, std::size_t head_size);

}  // namespace quorvane::http
