#pragma once
// The answer to a streamed call that the peer refused with a status outside 200–299. Relayed as an
// event stream, its error body would reach the client as a successful stream that says nothing, so
// it is answered as a refused non-streamed call is: the peer's status and its error body read
// whole. The body is no event stream, so no usage is read from it.

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <memory>
#include <string>

#include "chat/peer_call.hpp"
#include "platform/http/body_source.hpp"

namespace quorvane {

// `status` and the whole of `body` as relay_reply gives them. A body longer than `limit` (the
// client's whole-reply limit, so that both kinds of reply held whole are bounded alike), or one
// whose reading fails, is a reply that cannot be read: `texts`' read failure, holding the client's
// own text for the failed read of `url`. The source is dropped as soon as the answer is known, and
// with it the peer's transfer, also when the client leaves while the body is read.
boost::asio::awaitable<RoadResult> relay_refused_stream(int status, std::unique_ptr<http::BodySource> body,
                                                       PeerTexts texts, std::string url, std::size_t limit);

}  // namespace quorvane
