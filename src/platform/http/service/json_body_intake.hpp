#pragma once
// The first two checks a JSON route makes before it reads a body: the request must declare a JSON
// content type (else 415, body left unread), and the body must arrive whole within the limit (else
// 413 when it is too long, 400 when receiving it failed). What the collected bytes mean is the
// route's business; a route rejecting them later answers through the same rejection reply.

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <expected>
#include <string>

#include "platform/http/limits.hpp"
#include "platform/http/server/request.hpp"
#include "platform/http/server/response.hpp"

namespace quorvane::http {

struct IntakeRejection {
  int status;
  // A short name of the rejection for the trace line, such as "missing_json_content_type".
  std::string kind;
  // The reply body.
  std::string text;
};

// The collected body bytes, or the rejection to answer.
boost::asio::awaitable<std::expected<std::string, IntakeRejection>> take_json_body(
    Request& request, std::size_t limit = limits::kJsonBodyLimit);

// The plain-text reply of a rejection; also writes the TRACE line "rejecting request".
Response rejection_reply(const IntakeRejection& rejection);

}  // namespace quorvane::http
