#pragma once
// The road of every streamed chat request. The local model server takes it when it names the local
// model or the fast-routing rule sends it there; otherwise the upstream does. The stream's start is
// booked before the send, usage is asked for when the client set no stream options, and the peer's
// event stream is relayed through UsageTrackingStream as soon as its headers arrived. A peer that
// refuses the stream (a status outside 200–299) is answered with its status and error body, as a
// non-streamed call is (relay_refused_stream). The pipeline never runs here. A failed upstream send
// also starts a background reachability probe.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "chat/chat_context.hpp"
#include "chat/peer_call.hpp"
#include "types/chat_request.hpp"

namespace quorvane {

boost::asio::awaitable<RoadResult> handle_streaming(const ChatContext& context, ChatCompletionRequest request,
                                                    std::optional<std::string> authorization);

// The host part of the upstream base URL for the probe: leading "https://" prefixes removed, then
// leading "http://" prefixes, then everything from the first "/" on. A port stays.
std::string probe_host(std::string_view upstream_url);

}  // namespace quorvane
