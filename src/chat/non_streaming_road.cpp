#include "chat/non_streaming_road.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <utility>

#include "llm/llm_client.hpp"
#include "platform/log/log.hpp"
#include "chat/forwarding.hpp"
#include "types/chat_json.hpp"
#include "types/message_text.hpp"

namespace quorvane {

namespace {

namespace asio = boost::asio;

constexpr std::string_view kTarget = "quorvane::server";
constexpr std::uint64_t kLocalCompletionTokens = 8;

// Whole seconds since the Unix epoch; a clock set before the epoch reads as 0.
std::int64_t unix_seconds_now() {
  auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

http::Response local_reply(const AppState& state, const ChatCompletionRequest& request, const PipelineResult& result) {
  if (!result.planned_commands.empty())
    log::info(kTarget, "Pre-executing {} local commands", result.planned_commands.size());
  const std::uint64_t estimate = estimated_prompt_tokens(request.messages);
  state.stats->write([&](Stats& stats) { record_local_reply(stats, estimate); });
  return http::Response::whole(200, "application/json",
                               local_completion_body(state.config.llm.model, unix_seconds_now(), estimate));
}

// The upstream forward shared by a failed pipeline (request as received) and the two remote routes
// (prepared messages; only they copy the upstream's request id back).
asio::awaitable<RoadResult> forward_upstream(const AppState& state, ChatCompletionRequest request,
                                             const std::optional<std::string>& authorization, bool copy_request_id) {
  std::string model = request.model;
  std::string url = upstream_chat_url(state.config.server);
  const std::uint64_t body_bytes = plain_text_bytes(request.messages);
  std::string body = write_chat_request(request);
  request = {};
  const auto start = std::chrono::steady_clock::now();
  auto reply = co_await state.client.post_json(std::move(url), std::move(body), upstream_headers(authorization));
  if (!reply) {
    const auto& error = reply.error();
    if (error.is_body())
      co_return std::unexpected(ProxyError::upstream("Failed to read upstream response: " + error.display()));
    // The client has left: nobody reads the reply, and nothing failed.
    if (!error.is_cancelled())
      log::error(kTarget,
                 "Non-stream connect failed (model={} elapsed={:.1f}s body_bytes=~{} connect={} timeout={}): {}", model,
                 seconds_since(start), body_bytes, error.is_connect(), error.is_timeout(), format_error_chain(error));
    co_return std::unexpected(ProxyError::upstream("Failed to call upstream: " + error.display()));
  }
  if (auto usage = read_reply_usage(reply->body)) {
    state.stats->write([&](Stats& stats) {
      record_remote_usage(stats, model, usage->prompt_tokens, usage->completion_tokens);
    });
  }
  http::Response response = relay_reply(reply->head.status, std::move(reply->body));
  if (copy_request_id) {
    if (auto request_id = reply->head.header("x-request-id"))
      response.headers.add("x-quorvane-request-id", std::string(*request_id));
  }
  co_return response;
}

}  // namespace

std::uint64_t estimated_prompt_tokens(const std::vector<ChatMessage>& messages) {
  std::uint64_t total = 0;
  for (const auto& message : messages) total += text_content(message.content).size() / 4;
  return total;
}

std::string local_completion_body(const std::string& local_model, std::int64_t created, std::uint64_t prompt_tokens) {
  // nlohmann's objects keep their keys sorted, which is the order every built object needs.
  nlohmann::json message{{"content", "Task handled locally by QUORVANE."}, {"role", "assistant"}};
  nlohmann::json choice{{"finish_reason", "stop"}, {"index", 0}, {"message", std::move(message)}};
  nlohmann::json usage{{"completion_tokens", kLocalCompletionTokens},
                       {"prompt_tokens", prompt_tokens},
                       {"total_tokens", prompt_tokens + kLocalCompletionTokens}};
  nlohmann::json body{{"choices", nlohmann::json::array({std::move(choice)})},
                      {"created", created},
                      {"id", "quorvane-local"},
                      {"model", local_model},
                      {"object", "chat.completion"},
                      {"usage", std::move(usage)}};
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

asio::awaitable<RoadResult> handle_non_streaming(const AppState& state, ChatCompletionRequest request,
                                                 std::optional<std::string> authorization) {
  PipelineRequest pipeline_request{request.messages, {}, request.tools};
  auto result = co_await state.pipeline.process(std::move(pipeline_request));
  if (!result) {
    // The client left during the classification: nothing is forwarded for it.
    if (is_cancellation(result.error()))
      co_return std::unexpected(ProxyError::upstream("Failed to call upstream: " + result.error().source().value_or("")));
    log::error(kTarget, "Pipeline error: {}", result.error().display());
    co_return co_await forward_upstream(state, std::move(request), authorization, false);
  }
  log::info(kTarget, "Intent: {}, Route: {}, Local: {}", result->classification.intent, result->route,
            result->is_local);
  switch (result->route) {
    case RoutingDecision::LocalOnly:
      co_return local_reply(state, request, *result);
    case RoutingDecision::Cached:
      co_return http::Response::whole(200, "application/json", std::string(kCachedRouteBody));
    case RoutingDecision::LocalThenRemote:
    case RoutingDecision::RemoteOnly:
      break;
  }
  request.messages = std::move(result->messages);
  co_return co_await forward_upstream(state, std::move(request), authorization, true);
}

}  // namespace quorvane
