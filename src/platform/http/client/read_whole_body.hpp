#pragma once
// A streamed body read whole, for the callers that need all of it before they can answer (a refused
// stream's error body, the classifier's reply). Bounded like a whole call: a body past the limit
// fails as the client's own whole calls fail for it, so every road words it the same way.

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <expected>
#include <string>

#include "platform/http/body_source.hpp"

namespace quorvane::http {

// Pulls `source` to its end. A body longer than `limit` bytes fails with
// ClientError::reply_too_long for `url` as soon as the piece that passes it arrives, so the caller
// can drop the source (and so the transfer) at once; a failed pull is passed on as it came.
boost::asio::awaitable<std::expected<std::string, BodyError>> read_whole_body(BodySource& source, std::size_t limit,
                                                                            const std::string& url);

}  // namespace quorvane::http
