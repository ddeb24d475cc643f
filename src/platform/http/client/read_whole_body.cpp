/*
 * Collects a streamed body into one string. Each pulled piece is appended in turn, and the read
 * stops at the end marker, a failed pull or a piece that would pass the limit.
 */
#include "platform/http/client/read_whole_body.hpp"

#include <memory>
#include <utility>

#include "platform/http/client/client_error.hpp"

namespace quorvane::http {

boost::asio::awaitable<std::expected<std::string, BodyError>> read_whole_body(BodySource& source, std::size_t limit,
                                                                            const std::string& url) {
  std::string whole;
  for (;;) {
    BodyPiece piece = co_await source.next();
    if (!piece) co_return std::unexpected(std::move(piece.error()));
    // An empty optional inside a successful piece marks the end of the body.
    if (!*piece) co_return whole;
    std::string& chunk = **piece;
    // Written as a subtraction so that it cannot overflow; whole.size() never exceeds limit. With
    // limit 10, 8 bytes held and a chunk of 3, 3 > 2 fails.
    if (chunk.size() > limit - whole.size())
      co_return std::unexpected(std::make_unique<ClientError>(ClientError::reply_too_long(url, limit)));
    // The first piece is moved in rather than copied.
    if (whole.empty())
      whole = std::move(chunk);
    else
      whole.append(chunk);
  }
}

}  // namespace quorvane::http
