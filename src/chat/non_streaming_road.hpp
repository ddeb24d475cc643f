#pragma once
// The road of a non-streamed chat request that is neither bypassed nor sent to the local model
// server: the pipeline classifies and routes it, and the proxy then answers it itself (local_only),
// answers with the cache's fixed error body (cached), or forwards it with the prepared messages to
// the upstream (local_then_remote, remote_only). A failed pipeline forwards the request as received.
// The local model server is never called here.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "chat/chat_context.hpp"
#include "chat/peer_call.hpp"
#include "types/chat_request.hpp"

namespace quorvane {

boost::asio::awaitable<RoadResult> handle_non_streaming(const ChatContext& context, ChatCompletionRequest request,
                                                        std::optional<std::string> authorization);

// The prompt estimate of a locally answered request: each message's plain-text bytes divided by 4,
// the division made per message.
std::uint64_t estimated_prompt_tokens(const std::vector<ChatMessage>& messages);

// The fixed completion of a locally answered request, compact, keys in ascending byte order.
std::string local_completion_body(const std::string& local_model, std::int64_t created,
                                  std::uint64_t prompt_tokens);

// The body of the cached route.
inline constexpr std::string_view kCachedRouteBody =
    R"({"error":{"code":"CACHE_NOT_IMPLEMENTED","message":"Caching is not yet implemented"}})";

}  // namespace quorvane
