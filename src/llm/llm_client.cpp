#include "llm/llm_client.hpp"

namespace quorvane {

struct LlmClient::State {
  LlmConfig config;
};

LlmClient::LlmClient(std::unique_ptr<State> state) : state_(std::move(state)) {}
LlmClient::LlmClient(LlmClient&&) noexcept = default;
LlmClient& LlmClient::operator=(LlmClient&&) noexcept = default;
LlmClient::~LlmClient() = default;

const LlmConfig& LlmClient::config() const { return state_->config; }

#if __has_include("error/proxy_error.hpp")
std::expected<LlmClient, ProxyError> LlmClient::create(LlmConfig config) {
  return LlmClient(std::make_unique<State>(State{std::move(config)}));
}

boost::asio::awaitable<std::expected<ChatCompletionResponse, ProxyError>> LlmClient::chat(
    ChatCompletionRequest) const {
  co_return std::unexpected(ProxyError::llm("local-model client not built yet"));
}
#endif

}  // namespace quorvane
