#pragma once
// A pull-based body: the HTTP client hands a streamed response body out this way, the server takes
// a streamed reply body this way, and the stream relay sits between the two. The consumer pulls
// the next piece only when it is ready for it, which is what carries backpressure from a slow
// client back to the peer. Destroying a source before its end cancels whatever feeds it.

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "platform/http/http_failure.hpp"

namespace quorvane::http {

// An error that ended a body part-way; owned by whoever pulled it.
using BodyError = std::unique_ptr<HttpFailure>;

// A non-empty chunk, or std::nullopt once the body has ended.
using BodyPiece = std::expected<std::optional<std::string>, BodyError>;

class BodySource {
 public:
  virtual ~BodySource() = default;
  // Never called again after it returned the end or an error, and never twice at once. A wait in
  // it may be cancelled (terminal) through the awaiting coroutine's cancellation slot: it then
  // ends soon, with an error or by throwing, its completion posted as an asio operation's is.
  virtual boost::asio::awaitable<BodyPiece> next() = 0;
  // The next piece if it is at hand without waiting, else std::nullopt (also from a source that
  // cannot tell). A writer uses it to put a piece and what directly follows it, the end above
  // all, into one write. The rules of next() apply to it as well.
  virtual std::optional<BodyPiece> try_next() { return std::nullopt; }
};

}  // namespace quorvane::http
