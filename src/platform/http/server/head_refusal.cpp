#include "platform/http/server/head_refusal.hpp"

#include <boost/beast/http/error.hpp>
#include <boost/beast/http/field.hpp>

#include "platform/http/limits.hpp"

namespace quorvane::http {

namespace bhttp = boost::beast::http;

namespace {
constexpr HeadRefusal kTooLarge{431, "Request header fields too large"};
constexpr HeadRefusal kBothLengths{400, "Content-Length together with Transfer-Encoding"};
constexpr HeadRefusal kLengthsDiffer{400, "Conflicting Content-Length values"};
constexpr HeadRefusal kBadLength{400, "Invalid Content-Length"};
constexpr HeadRefusal kBadCoding{400, "Transfer-Encoding must end in chunked, applied once"};
constexpr HeadRefusal kCodingOnHttp10{400, "Transfer-Encoding in an HTTP/1.0 request"};
constexpr HeadRefusal kMalformed{400, "Malformed request head"};

// What the parser reports for bytes that are not a request head: a request line that is not
// method, target and version, a field line without a colon or with a blank before it, a control
// character or a bare LF where the grammar has none. A TLS handshake sent to this cleartext port
// fails as a method.
bool is_syntax_error(const boost::system::error_code& error) {
  return error == bhttp::error::bad_line_ending || error == bhttp::error::bad_method ||
         error == bhttp::error::bad_target || error == bhttp::error::bad_version ||
         error == bhttp::error::bad_field || error == bhttp::error::bad_value ||
         error == bhttp::error::bad_obs_fold;
}
}  // namespace

std::optional<HeadRefusal> refusal_for_failed_head(const RequestHeadParser& parser,
                                                   const boost::system::error_code& error) {
  // The parser stops at the field that breaks the framing; the fields before it are kept.
  const auto& message = parser.get();
  if (error == bhttp::error::header_limit) return kTooLarge;
  if (error == bhttp::error::multiple_content_length) return kLengthsDiffer;
  if (error == bhttp::error::bad_content_length)
    return message.count(bhttp::field::transfer_encoding) > 0 ? kBothLengths : kBadLength;
  if (error == bhttp::error::bad_transfer_encoding)
    return message.count(bhttp::field::content_length) > 0 ? kBothLengths : kBadCoding;
  if (is_syntax_error(error)) return kMalformed;
  return std::nullopt;
}

std::optional<HeadRefusal> refusal_for_head(const RequestHeadParser& parser, std::size_t head_size) {
  // The parser bounds the request line and the header fields each on its own; the limit is on
  // the whole head.
  if (head_size > limits::http1::kHeaderLimit) return kTooLarge;
  const auto& message = parser.get();
  if (message.count(bhttp::field::transfer_encoding) == 0) return std::nullopt;
  if (message.version() < 11) return kCodingOnHttp10;
  if (message.count(bhttp::field::content_length) > 0) return kBothLengths;
  // A coding list that does not end in chunked leaves the end of the body unknown.
  if (!parser.chunked()) return kBadCoding;
  return std::nullopt;
}

}  // namespace quorvane::http
