/*
 * Builds a two-message, non-streaming request that asks the local model to classify the last user
 * message. It sends it through the client and parses the text of the first choice. Routing is
 * handed to the free policy function with the routing section held here.
 */
#include "pipeline/intent_classifier.hpp"

#include "intent/keyword_text.hpp"
#include "intent/llm_classification.hpp"
#include "intent/routing_policy.hpp"
#include "types/message_text.hpp"

namespace quorvane {

IntentClassifier::IntentClassifier(LlmClient llm, RoutingConfig routing)
    : llm_(std::move(llm)), routing_(std::move(routing)) {}

// The qualified name reaches the free routing function instead of recursing into this member.
RoutingDecision IntentClassifier::decide_route(const IntentClassification& classification) const {
  return quorvane::decide_route(routing_, classification);
}

std::string classification_user_text(const MessageContent& content) {
  std::string text(INTENT_CLASSIFIER_PROMPT);
  text += "\n\nUser request:\n";
  text += text_content(content);
  return text;
}

// Model, temperature and top_p come from the local model's configuration. A fixed system message
// demanding bare JSON goes ahead of the user text that classification_user_text builds.
ChatCompletionRequest classification_request(const LlmConfig& llm, const MessageContent& content) {
  ChatCompletionRequest request;
  request.model = llm.model;
  request.messages.push_back(ChatMessage{
      Role::System, MessageContent("You are a JSON-only response bot. Respond with valid JSON only, no markdown."),
      std::nullopt, std::nullopt, std::nullopt});
  request.messages.push_back(
      ChatMessage{Role::User, MessageContent(classification_user_text(content)), std::nullopt, std::nullopt, std::nullopt});
  request.temperature = llm.temperature;
  request.top_p = llm.top_p;
  request.stream = false;
  return request;
}

boost::asio::awaitable<std::expected<IntentClassification, ProxyError>> IntentClassifier::classify_with_llm(
    std::span<const ChatMessage> messages) const {
  const ChatMessage* user = last_user_message(messages);
  if (user == nullptr || is_empty_content(user->content)) {
    co_return IntentClassification{IntentKind::Unknown, 0.0f, "No user message found", std::nullopt};
  }
  auto response = co_await llm_.chat(classification_request(llm_.config(), user->content));
  // A failed call returns as it is; whether to fall back is left to the caller.
  if (!response) co_return std::unexpected(std::move(response.error()));
  // A response with no choices yields an empty answer, which goes to the parser like any other
  // text.
  const std::string answer =
      response->choices.empty() ? std::string() : text_content(response->choices.front().message.content);
  co_return parse_llm_classification(answer);
}

}  // namespace quorvane
