#pragma once
// Which chat requests go straight to the local model server, and how a conversation is cut down to
// the local model's context budget on the way. Shared by the non-streamed handler and the streamed
// road; each performs the call and writes its own log lines.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "intent/intent.hpp"
#include "types/chat_request.hpp"

namespace quorvane {

// Copies of the system messages, in their order.
std::vector<ChatMessage> collect_system_messages(const std::vector<ChatMessage>& messages);

// The token budget of fast routing: three quarters of the local context, rounded down.
std::uint64_t fast_routing_budget(std::size_t max_context);

// The system messages first, then the newest run of the other messages that fits the budget
// (4 bytes of plain text a token, 200 bytes more for each non-system message), begun at its first
// user message. System messages are always kept and only shrink the room.
std::vector<ChatMessage> trim_to_context(const std::vector<ChatMessage>& messages, std::uint64_t budget_tokens);

enum class FastRouteKind {
  LocalByModel,  // the request names the local model: send it as it is
  FastLocal,     // send `trimmed` under the local model's name
  OverBudget,    // a candidate whose trimmed list came out empty: take the other road
  NoFastRoute,   // take the other road
};

struct FastRoute {
  FastRouteKind kind = FastRouteKind::NoFastRoute;
  std::vector<ChatMessage> trimmed;  // only for FastLocal
};

// The fast-routing rule on a request and its keyword classification. Nothing is copied unless the
// outcome is FastLocal.
FastRoute decide_fast_route(const ChatCompletionRequest& request, const Config& config,
                            const IntentClassification& classification);

}  // namespace quorvane
