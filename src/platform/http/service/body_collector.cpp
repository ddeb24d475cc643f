#include "platform/http/service/body_collector.hpp"

#include <charconv>

#include "platform/runtime/idle_trim.hpp"

namespace quorvane::http {

namespace {

// The length the request declares when it is within `limit`, else 0. Only room is taken from
// it: what arrives is still counted against the limit as it comes.
std::size_t declared_length(const Request& request, std::size_t limit) {
  auto field = request.headers().get("content-length");
  if (!field) return 0;
  std::size_t length = 0;
  const auto [end, ec] = std::from_chars(field->data(), field->data() + field->size(), length);
  if (ec != std::errc() || end != field->data() + field->size() || length > limit) return 0;
  return length;
}

}  // namespace

boost::asio::awaitable<std::expected<std::string, BodyCollectionError>> collect_body(Request& request,
                                                                                    std::size_t limit) {
  // What a body takes stays with the loop's allocator arena until the loop has gone quiet.
  loops::note_activity();
  const std::size_t declared = declared_length(request, limit);
  std::string body;
  std::size_t remaining = limit;
  for (;;) {
    RequestBodyPiece piece = co_await request.read_body_chunk();
    if (!piece)
      co_return std::unexpected(BodyCollectionError{BodyCollectionError::Kind::Transport, piece.error().message});
    if (!*piece) co_return body;
    std::string& chunk = **piece;
    if (chunk.size() > remaining)
      co_return std::unexpected(BodyCollectionError{BodyCollectionError::Kind::LengthLimit, {}});
    remaining -= chunk.size();
    if (!body.empty()) {
      body.append(chunk);
    } else if (chunk.size() < declared) {
      // Room for the whole body at once: no copy of what came before each time it outgrows its room.
      body.reserve(declared);
      body.append(chunk);
    } else {
      body = std::move(chunk);
    }
  }
}

}  // namespace quorvane::http
