#include "chat/fast_routing.hpp"

#include <algorithm>
#include <limits>

#include "types/message_text.hpp"

namespace quorvane {

namespace {

constexpr std::uint64_t kBytesPerToken = 4;
constexpr std::uint64_t kMessageOverheadBytes = 200;

// Budgets saturate rather than wrap, so an enormous max-context means an enormous budget.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace

std::vector<ChatMessage> collect_system_messages(const std::vector<ChatMessage>& messages) {
  std::vector<ChatMessage> system;
  for (const auto& message : messages)
    if (message.role == Role::System) system.push_back(message.clone());
  return system;
}

std::uint64_t fast_routing_budget(std::size_t max_context) {
  return saturating_mul(static_cast<std::uint64_t>(max_context), 3) / 4;
}

std::vector<ChatMessage> trim_to_context(const std::vector<ChatMessage>& messages, std::uint64_t budget_tokens) {
  std::vector<ChatMessage> result = collect_system_messages(messages);
  std::uint64_t system_bytes = 0;
  for (const auto& message : result) system_bytes = saturating_add(system_bytes, text_content(message.content).size());
  std::uint64_t room = saturating_mul(budget_tokens, kBytesPerToken);
  room = system_bytes > room ? 0 : room - system_bytes;

  // Walk newest to oldest, stopping at the first message that does not fit; remember only indices
  // so that nothing is copied before it is known to stay.
  std::vector<std::size_t> kept;
  std::uint64_t cost = 0;
  for (std::size_t i = messages.size(); i-- > 0;) {
    if (messages[i].role == Role::System) continue;
    cost = saturating_add(cost, saturating_add(text_content(messages[i].content).size(), kMessageOverheadBytes));
    if (cost > room) break;
    kept.push_back(i);
  }
  // `kept` runs newest first; the conversation must open with a user message.
  auto first_user = std::find_if(kept.rbegin(), kept.rend(), [&](std::size_t i) { return messages[i].role == Role::User; });
  for (auto it = first_user; it != kept.rend(); ++it) result.push_back(messages[*it].clone());
  return result;
}

FastRoute decide_fast_route(const ChatCompletionRequest& request, const Config& config,
                            const IntentClassification& classification) {
  if (request.model == config.llm.model) return {FastRouteKind::LocalByModel, {}};
  // A NaN on either side compares false, so it never passes.
  if (!intent_in_list(config.routing.fast_local_intents, classification.intent) ||
      !(classification.confidence >= config.routing.confidence_threshold))
    return {FastRouteKind::NoFastRoute, {}};
  auto trimmed = trim_to_context(request.messages, fast_routing_budget(config.llm.max_context));
  if (trimmed.empty()) return {FastRouteKind::OverBudget, {}};
  return {FastRouteKind::FastLocal, std::move(trimmed)};
}

}  // namespace quorvane
