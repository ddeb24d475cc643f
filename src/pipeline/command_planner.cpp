/*
 * Plans listing commands from keywords in the last user message. It does so only when tool
 * execution is enabled and the request is a shell request or a simple-code request with high
 * confidence.
 */
#include "pipeline/command_planner.hpp"

#include "intent/keyword_text.hpp"
#include "platform/text/byte_search.hpp"

namespace quorvane {

std::vector<PlannedCommand> plan_local_commands(std::span<const ChatMessage> messages) {
  std::vector<PlannedCommand> commands;
  const ChatMessage* user = last_user_message(messages);
  if (user == nullptr) return commands;

  // Matching is by substring in lower-cased text, so "Listing SRC" matches both list and src.
  const std::string text = lowered_search_text(user->content);
  const auto has = [&](std::string_view word) { return text::contains_bytes(text, word); };

  if (has("list") || has("show") || has("what's in")) {
    // src is checked first, so a message naming both src and tests lists only src.
    if (has("src")) {
      commands.push_back({"ls", {"-la", "src"}, std::nullopt, false});
    } else if (has("test")) {
      commands.push_back({"ls", {"-la", "tests"}, std::nullopt, false});
    }
  }
  // Both rules can fire, giving at most two commands, the listing first.
  if ((has("count") || has("how many")) && has("file")) {
    commands.push_back({"find", {".", "-type", "f"}, std::nullopt, false});
  }
  return commands;
}

std::vector<PlannedCommand> maybe_plan_local_commands(const ToolExecutionConfig& tools,
                                                      const IntentClassification& classification,
                                                      std::span<const ChatMessage> messages) {
  if (!tools.enabled) return {};
  // A NaN confidence fails the comparison.
  const bool eligible = classification.intent == IntentKind::Shell ||
                        (classification.intent == IntentKind::SimpleCode && classification.confidence > 0.8f);
  if (!eligible) return {};
  return plan_local_commands(messages);
}

}  // namespace quorvane
