#include "llm/llm_client.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "llm/response_text.hpp"
#include "platform/http/client/http_client.hpp"
#include "platform/http/client/read_whole_body.hpp"
#include "platform/log/log.hpp"
#include "types/chat_json.hpp"

namespace quorvane {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kTarget = "quorvane::llm";

// A century stands for "no limit worth the name" and keeps the millisecond count and the timer's
// deadline far from overflow, whatever the configuration holds.
std::chrono::milliseconds limit_of(std::uint64_t seconds) {
  constexpr std::uint64_t kMaxSeconds = 100ull * 365 * 24 * 3600;
  return std::chrono::seconds(static_cast<std::int64_t>(std::min(seconds, kMaxSeconds)));
}

asio::awaitable<void> expire(std::chrono::milliseconds limit) {
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  boost::system::error_code ignored;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

ProxyError timed_out(std::uint64_t seconds) {
  log::error(kTarget, "LLM request timeout after {}s", seconds);
  return ProxyError::timeout(fmt::format("LLM request timed out after {}s", seconds));
}

ProxyError cancelled(const std::string& url) {
  return ProxyError(std::make_unique<http::ClientError>(http::ClientError::Kind::Cancelled, false, url,
                                                        std::vector<std::string>{"the caller gave up on the request"}));
}

}  // namespace

struct LlmClient::State {
  LlmConfig config;
  http::HttpClient client;
};

LlmClient::LlmClient(std::unique_ptr<State> state) : state_(std::move(state)) {}
LlmClient::LlmClient(LlmClient&&) noexcept = default;
LlmClient& LlmClient::operator=(LlmClient&&) noexcept = default;
LlmClient::~LlmClient() = default;

const LlmConfig& LlmClient::config() const { return state_->config; }

std::expected<LlmClient, ProxyError> LlmClient::create(LlmConfig config) {
  http::ClientSettings settings;
  settings.total_timeout = limit_of(config.timeout_secs);
  auto client = http::HttpClient::create(settings);
  if (!client) return std::unexpected(ProxyError(ConfigError::validation(client.error().display())));
  return LlmClient(std::make_unique<State>(State{std::move(config), std::move(*client)}));
}

namespace {

// The call itself; the client and its configuration outlive it, being held by the pipeline.
asio::awaitable<std::expected<ChatCompletionResponse, ProxyError>> chat_call(const LlmConfig& config,
                                                                           const http::HttpClient& client,
                                                                           std::string body) {
  using namespace asio::experimental::awaitable_operators;

  // A zero limit has run out before any head could arrive.
  if (config.timeout_secs == 0) co_return std::unexpected(timed_out(0));

  // The timer bounds the wait for the head; the client's own total limit, of the same length,
  // alone bounds the body.
  auto outcome = co_await (client.post_json_streamed(config.endpoint, std::move(body)) ||
                           expire(limit_of(config.timeout_secs)));
  // Cancelling the race cancels both branches, and the timer's may well end first. (Reading the
  // state is the one await that does not throw once the coroutine is cancelled.)
  if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none)
    co_return std::unexpected(cancelled(config.endpoint));
  if (outcome.index() == 1) co_return std::unexpected(timed_out(config.timeout_secs));

  auto& sent = std::get<0>(outcome);
  if (!sent && sent.error().is_cancelled())
    co_return std::unexpected(ProxyError(std::make_unique<http::ClientError>(std::move(sent.error()))));
  // The client's total limit has the timer's length and starts no earlier, so its expiry before
  // the head is the timer's expiry seen from the other side: reported once, the same way.
  if (!sent && sent.error().is_timeout()) co_return std::unexpected(timed_out(config.timeout_secs));
  if (!sent) {
    log::error(kTarget, "LLM request error: {}", sent.error().display());
    co_return std::unexpected(ProxyError(std::make_unique<http::ClientError>(std::move(sent.error()))));
  }
  http::StreamedResponse& response = *sent;
  auto answer = co_await http::read_whole_body(*response.body, client.settings().whole_reply_limit, config.endpoint);
  if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none)
    co_return std::unexpected(cancelled(config.endpoint));

  const int status = response.head.status;
  if (status < 200 || status > 299) {
    // A body that cannot be read counts as empty text.
    const std::string text =
        answer ? decode_response_text(*answer, response.head.header("content-type").value_or("")) : std::string();
    const std::string status_line = status_text(static_cast<unsigned>(status));
    log::error(kTarget, "LLM request failed: {} - {}", status_line, text);
    co_return std::unexpected(ProxyError::llm(fmt::format("Request failed with status {}: {}", status_line, text)));
  }

  if (!answer) {
    co_return std::unexpected(
        ProxyError::llm(fmt::format("Failed to parse LLM response: {}", answer.error()->display())));
  }
  auto record = read_chat_response(*answer);
  if (!record) {
    // The client's wording for a body that does not decode; the reader's own message stays out.
    const auto failure = http::ClientError::decoding(config.endpoint, record.error().display());
    co_return std::unexpected(ProxyError::llm(fmt::format("Failed to parse LLM response: {}", failure.display())));
  }
  co_return std::move(*record);
}

}  // namespace

asio::awaitable<std::expected<ChatCompletionResponse, ProxyError>> LlmClient::chat(
    ChatCompletionRequest request) const {
  return chat_call(state_->config, state_->client, write_chat_request(request));
}

bool is_cancellation(const ProxyError& error) {
  const auto* failure = dynamic_cast<const http::ClientError*>(error.http_failure());
  return failure != nullptr && failure->is_cancelled();
}

}  // namespace quorvane
