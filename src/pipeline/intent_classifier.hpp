#pragma once
// The pipeline's classifier: asks the local model for a verdict and applies the routing section.

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <span>

#include "config/config.hpp"
#include "intent/intent.hpp"
#include "intent/routing_policy.hpp"
#include "llm/llm_client.hpp"
#include "error/proxy_error.hpp"
#include "types/chat_request.hpp"

namespace quorvane {

class IntentClassifier {
 public:
  IntentClassifier(LlmClient llm, RoutingConfig routing);

  // Classifies the last user message by asking the local model. Without a usable user message it
  // answers Unknown 0.0 without a call. Failures of the call and of the parsing come back unchanged.
  boost::asio::awaitable<std::expected<IntentClassification, ProxyError>> classify_with_llm(
      std::span<const ChatMessage> messages) const;

  RoutingDecision decide_route(const IntentClassification& classification) const;

  const LlmClient& llm() const { return llm_; }
  const RoutingConfig& routing() const { return routing_; }

 private:
  LlmClient llm_;
  RoutingConfig routing_;
};

// The user text of the classification request: the prompt, "\n\nUser request:\n", the content.
std::string classification_user_text(const MessageContent& content);

// The request the local model is asked to classify with.
ChatCompletionRequest classification_request(const LlmConfig& llm, const MessageContent& content);

}  // namespace quorvane
