#pragma once
// The local-model client of the classifier. It has its own HTTP client, separate from the server's
// shared one, whose only setting is a total limit of the llm section's timeout-secs per request.
// Safe for concurrent use; the HTTP client pools its connections.

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>

#include "config/config.hpp"
#include "error/proxy_error.hpp"
#include "types/chat_request.hpp"
#include "types/chat_response.hpp"

namespace quorvane {

class LlmClient {
 public:
  // Fails with the Config variant (a Validation error with the HTTP client's text) when the HTTP
  // client cannot be built.
  static std::expected<LlmClient, ProxyError> create(LlmConfig config);

  LlmClient(LlmClient&&) noexcept;
  LlmClient& operator=(LlmClient&&) noexcept;
  LlmClient(const LlmClient&) = delete;
  LlmClient& operator=(const LlmClient&) = delete;
  ~LlmClient();

  // POSTs the request to the endpoint as given. Fails with Timeout when no response head arrives
  // within timeout-secs (noticed by its own timer or by the client's equal limit, whichever is
  // first), Http when the HTTP client fails otherwise, Llm for a non-2xx status or a 2xx body that
  // is not a chat-completion answer. Each failure but the last writes one ERROR line. A call
  // whose coroutine is cancelled ends at once with a cancellation (see is_cancellation), unlogged.
  boost::asio::awaitable<std::expected<ChatCompletionResponse, ProxyError>> chat(
      ChatCompletionRequest request) const;

  const LlmConfig& config() const;

 private:
  struct State;
  explicit LlmClient(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The call was given up because the request it served was cancelled (its client left): not a
// failure of the local model, so nothing is logged and nothing falls back.
bool is_cancellation(const ProxyError& error);

}  // namespace quorvane
