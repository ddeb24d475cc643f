/*
 * Holds two non-streamed calls, the local model server and the bypassed upstream, each written out
 * in full. Both follow the same order: keep the model name, write the body and empty the request,
 * post, map a failure to a ProxyError, book usage and relay. The local call times itself and logs
 * both failures and completions. The bypass logs nothing and books its request even without usage.
 * The URL, header, size and timing helpers are plain functions shared with other roads.
 */
#include "chat/peer_calls.hpp"

#include <utility>

#include "platform/log/log.hpp"
#include "chat/forwarding.hpp"
#include "types/chat_json.hpp"
#include "types/message_text.hpp"

namespace quorvane {

namespace {
constexpr std::string_view kTarget = "quorvane::server";
}  // namespace

std::string upstream_chat_url(const ServerConfig& server) { return server.upstream_url + "/chat/completions"; }

std::uint64_t plain_text_bytes(const std::vector<ChatMessage>& messages) {
  std::uint64_t total = 0;
  for (const auto& message : messages) total += text_content(message.content).size();
  return total;
}

http::HeaderList upstream_headers(const std::optional<std::string>& authorization) {
  http::HeaderList headers;
  if (authorization) headers.add("authorization", *authorization);
  return headers;
}

float seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<float>(std::chrono::steady_clock::now() - start).count();
}

boost::asio::awaitable<RoadResult> call_local_llm(const AppState& state, ChatCompletionRequest request) {
  std::string model = request.model;
  const auto start = std::chrono::steady_clock::now();
  std::string body = write_chat_request(request);
  // The record is no longer needed once written; its messages may be large.
  request = {};
  // No headers are passed, so the local model server receives no authorization.
  auto reply = co_await state.client.post_json(state.config.llm.endpoint, std::move(body));
  if (!reply) {
    const auto& error = reply.error();
    if (error.is_body())
      co_return std::unexpected(ProxyError::upstream("Failed to read local LLM response: " + error.display()));
    // The client has left: nobody reads the reply, and nothing failed.
    if (!error.is_cancelled())
      log::error(kTarget, "Local LLM failed (model={} elapsed={:.1f}s connect={} timeout={}): {}", model,
                 seconds_since(start), error.is_connect(), error.is_timeout(), format_error_chain(error));
    // Connect failures, timeouts and cancelled calls all return the call-failed text. Only a
    // cancelled call skips the log line.
    co_return std::unexpected(ProxyError::upstream("Failed to call local LLM: " + error.display()));
  }
  // Books only when read_reply_usage finds usage in the body; a non-JSON body leaves the local
  // counters unchanged.
  if (auto usage = read_reply_usage(reply->body)) {
    state.stats->write([&](Stats& stats) {
      record_local_llm_usage(stats, model, usage->prompt_tokens, usage->completion_tokens);
    });
  }
  // The elapsed time runs from before the body was written until the whole reply has arrived and
  // been booked.
  log::info(kTarget, "Local LLM complete (model={} elapsed={:.1f}s)", model, seconds_since(start));
  co_return relay_reply(reply->head.status, std::move(reply->body));
}

boost::asio::awaitable<RoadResult> forward_bypass(const AppState& state, ChatCompletionRequest request,
                                                  std::optional<std::string> authorization) {
  std::string model = request.model;
  std::string body = write_chat_request(request);
  request = {};
  auto reply = co_await state.client.post_json(upstream_chat_url(state.config.server), std::move(body),
                                               upstream_headers(authorization));
  if (!reply) {
    const auto& error = reply.error();
    // The prefix alone tells a body that could not be read from a call that got no reply. No
    // failure writes a log line here.
    co_return std::unexpected(ProxyError::upstream(
        (error.is_body() ? "Failed to read upstream response: " : "Failed to call upstream: ") + error.display()));
  }
  // A body without usage books 0 and 0, so the bypass request is counted either way.
  const ReplyUsage usage = read_reply_usage(reply->body).value_or(ReplyUsage{});
  state.stats->write([&](Stats& stats) {
    record_bypass_request(stats, model);
    record_bypass_tokens(stats, model, usage.prompt_tokens, usage.completion_tokens);
  });
  co_return relay_reply(reply->head.status, std::move(reply->body));
}

}  // namespace quorvane
