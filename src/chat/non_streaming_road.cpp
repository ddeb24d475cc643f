/*
 * Runs a non-streamed chat request through the pipeline and turns the pipeline's decision into a
 * reply. When the pipeline fails, the request either ends, if the error is a cancellation, or is
 * forwarded upstream as received without copying the request id. A local decision builds a fixed
 * completion body and books an estimated prompt size. Remote decisions replace the messages with
 * the pipeline's prepared ones and forward them with the request id copied back. Every upstream
 * forward uses one PeerCall setup that books remote usage.
 */
#include "chat/non_streaming_road.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <utility>

#include "llm/llm_client.hpp"
#include "platform/log/log.hpp"
#include "chat/forwarding.hpp"
#include "types/message_text.hpp"

namespace quorvane {

namespace {

namespace asio = boost::asio;

constexpr std::string_view kTarget = "quorvane::server";
// The completion-token count reported in every local reply, whatever the request held.
constexpr std::uint64_t kLocalCompletionTokens = 8;

// Whole seconds since the Unix epoch; a clock set before the epoch reads as 0.
std::int64_t unix_seconds_now() {
  auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // A clock set before the epoch gives a negative count, which is clamped so that "created" is
  // never negative.
  return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

http::Response local_reply(const ChatContext& context, const ChatCompletionRequest& request,
                           const PipelineResult& result) {
  if (!result.planned_commands.empty())
    log::info(kTarget, "Pre-executing {} local commands", result.planned_commands.size());
  // The estimate comes from the messages as received, not from the pipeline's prepared ones, and
  // the same number is both booked and written into the body.
  const std::uint64_t estimate = estimated_prompt_tokens(request.messages);
  context.stats->write([&](Stats& stats) { record_local_reply(stats, estimate); });
  return http::Response::whole(200, "application/json",
                               local_completion_body(context.config.llm.model, unix_seconds_now(), estimate));
}

void log_forward_failure(const CallFacts& call, const http::ClientError& error) {
  log::error(kTarget, "Non-stream connect failed (model={} elapsed={:.1f}s body_bytes=~{} connect={} timeout={}): {}",
             call.model, seconds_since(call.start), call.body_bytes, error.is_connect(), error.is_timeout(),
             format_error_chain(error));
}

// The upstream forward shared by a failed pipeline (request as received) and the two remote routes
// (prepared messages; only they copy the upstream's request id back). No coroutine of its own: the
// call's frame is the only one it adds.
asio::awaitable<RoadResult> forward_upstream(const ChatContext& context, ChatCompletionRequest request,
                                             const std::optional<std::string>& authorization, bool copy_request_id) {
  PeerCall call{.url = upstream_chat_url(context.config.server),
                .headers = upstream_headers(authorization),
                .texts = kUpstreamTexts,
                .booking = Booking::RemoteUsage,
                .body_bytes = plain_text_bytes(request.messages),
                .log_failure = log_forward_failure,
                .copy_request_id = copy_request_id};
  return call_peer(context, std::move(call), std::move(request));
}

}  // namespace

std::uint64_t estimated_prompt_tokens(const std::vector<ChatMessage>& messages) {
  std::uint64_t total = 0;
  // Example: messages of 7 and 9 bytes give 1 + 2 = 3, not 16 / 4 = 4, because each message is
  // divided before the sum.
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
  // A compact dump without ASCII escaping; invalid UTF-8, for instance in the model name, is
  // replaced instead of raising an error.
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

asio::awaitable<RoadResult> handle_non_streaming(const ChatContext& context, ChatCompletionRequest request,
                                                 std::optional<std::string> authorization) {
  // request.messages is left in place, since a failed pipeline still has to forward the request as
  // received.
  PipelineRequest pipeline_request{request.messages, {}, request.tools};
  auto result = co_await context.pipeline.process(std::move(pipeline_request));
  if (!result) {
    // The client left during the classification: nothing is forwarded for it.
    if (is_cancellation(result.error()))
      co_return std::unexpected(kUpstreamTexts.call_failure(result.error().source().value_or("")));
    log::error(kTarget, "Pipeline error: {}", result.error().display());
    co_return co_await forward_upstream(context, std::move(request), authorization, false);
  }
  log::info(kTarget, "Intent: {}, Route: {}, Local: {}", result->classification.intent, result->route,
            result->is_local);
  switch (result->route) {
    case RoutingDecision::LocalOnly:
      co_return local_reply(context, request, *result);
    case RoutingDecision::Cached:
      // The cached route answers with status 200 and this fixed body and books nothing.
      co_return http::Response::whole(200, "application/json", std::string(kCachedRouteBody));
    case RoutingDecision::LocalThenRemote:
    case RoutingDecision::RemoteOnly:
      break;
  }
  // Only the two remote decisions reach this point; their prepared messages replace the client's
  // before the forward.
  request.messages = std::move(result->messages);
  co_return co_await forward_upstream(context, std::move(request), authorization, true);
}

}  // namespace quorvane
