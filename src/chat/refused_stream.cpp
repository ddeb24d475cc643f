#include "chat/refused_stream.hpp"

#include <utility>

#include "chat/forwarding.hpp"
#include "platform/http/client/client_error.hpp"

namespace quorvane {

namespace {

// The client's wording for a body that could not be read, so that an overlong error body reads as
// any other unreadable reply of that peer.
std::string overlong_body_text(std::string url) {
  return http::ClientError(http::ClientError::Kind::Body, false, std::move(url), {}).display();
}

}  // namespace

boost::asio::awaitable<RoadResult> relay_refused_stream(int status, std::unique_ptr<http::BodySource> body,
                                                       PeerTexts texts, std::string url, std::size_t limit) {
  std::string whole;
  for (;;) {
    http::BodyPiece piece = co_await body->next();
    if (!piece) co_return std::unexpected(texts.read_failure(piece.error()->display()));
    if (!*piece) break;
    std::string& chunk = **piece;
    if (chunk.size() > limit - whole.size())
      co_return std::unexpected(texts.read_failure(overlong_body_text(std::move(url))));
    if (whole.empty())
      whole = std::move(chunk);
    else
      whole.append(chunk);
  }
  co_return relay_reply(status, std::move(whole));
}

}  // namespace quorvane
