#include "platform/http/service/body_collector.hpp"

namespace quorvane::http {

boost::asio::awaitable<std::expected<std::string, BodyCollectionError>> collect_body(Request& request,
                                                                                    std::size_t limit) {
  std::string body;
  std::size_t remaining = limit;
  for (;;) {
    RequestBodyPiece piece = co_await request.read_body_chunk();
    if (!piece)
      co_return std::unexpected(BodyCollectionError{BodyCollectionError::Kind::Transport, piece.error().message});
    if (!*piece) co_return body;
    const std::string& chunk = **piece;
    if (chunk.size() > remaining)
      co_return std::unexpected(BodyCollectionError{BodyCollectionError::Kind::LengthLimit, {}});
    remaining -= chunk.size();
    if (body.empty())
      body = std::move(**piece);
    else
      body.append(chunk);
  }
}

}  // namespace quorvane::http
