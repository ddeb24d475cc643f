/*
 * Reads a refused stream's body whole within the limit and drops the source before answering. It
 * then relays the peer's status with that body, or returns the read failure text.
 */
#include "chat/refused_stream.hpp"

#include <utility>

#include "chat/forwarding.hpp"
#include "platform/http/client/read_whole_body.hpp"

namespace quorvane {

boost::asio::awaitable<RoadResult> relay_refused_stream(int status, std::unique_ptr<http::BodySource> body,
                                                       PeerTexts texts, std::string url, std::size_t limit) {
  auto whole = co_await http::read_whole_body(*body, limit, url);
  // Reset before either co_return, so the peer's transfer ends as soon as the body is read or has
  // failed.
  body.reset();
  if (!whole) co_return std::unexpected(texts.read_failure(whole.error()->display()));
  co_return relay_reply(status, std::move(*whole));
}

}  // namespace quorvane
