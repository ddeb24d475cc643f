#pragma once
// The two non-streamed calls of a chat request that need no pipeline: the local model server (by
// model name or by fast routing) and the upstream when the client asked for a bypass. Both send
// the request as the typed record writes it, book the reply's tokens and hand the reply back
// unchanged. The local model server never receives the client's `authorization`: this interface
// has no way to pass it.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

#include "chat/chat_context.hpp"
#include "chat/peer_call.hpp"
#include "types/chat_request.hpp"

namespace quorvane {

// Posts `request` to the llm section's endpoint as configured; logs the failure or the
// completion, books the reply's usage when its body is JSON, and relays the reply.
boost::asio::awaitable<RoadResult> call_local_llm(const ChatContext& context, ChatCompletionRequest request);

// Posts `request` to the upstream with the client's authorization; books the reply as a bypass
// request with its usage (0 and 0 when the body is not JSON) and relays it. Writes no log line.
boost::asio::awaitable<RoadResult> forward_bypass(const ChatContext& context, ChatCompletionRequest request,
                                                  std::optional<std::string> authorization);

}  // namespace quorvane
