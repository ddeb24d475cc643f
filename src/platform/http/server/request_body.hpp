#pragma once
// The incoming side of a request body: each connection type implements it over its own framing,
// so a handler pulls the body chunk by chunk, at its own pace, and never holds more of it than it
// chooses to. Pulling is what lets the peer send more (flow control, or the socket's own buffer).

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <optional>
#include <string>

namespace quorvane::http {

// Why a request body could not be received in full (the connection broke, the framing was bad).
struct RequestBodyError {
  std::string message;
};

// A non-empty chunk, or std::nullopt once the body has ended.
using RequestBodyPiece = std::expected<std::optional<std::string>, RequestBodyError>;

class RequestBody {
 public:
  virtual ~RequestBody() = default;
  // Never called again after it returned the end or an error, and never twice at once.
  virtual boost::asio::awaitable<RequestBodyPiece> next() = 0;
};

}  // namespace quorvane::http
