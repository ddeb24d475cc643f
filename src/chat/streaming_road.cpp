/*
 * Carries a streamed chat request. classify_fast and decide_fast_route may retarget it to the
 * local model with trimmed messages; then the stream start is booked and the body is posted with
 * post_json_streamed. A send failure is logged, and an upstream one also spawns a detached TCP
 * probe. A non-2xx head goes to relay_refused_stream. A 2xx head becomes a streamed 200 response
 * whose body is pulled through UsageTrackingStream, which books usage and logs the stream's end.
 */
#include "chat/streaming_road.hpp"

#include <boost/asio/this_coro.hpp>

#include <chrono>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "intent/classify_fast.hpp"
#include "platform/http/reason_phrase.hpp"
#include "platform/log/log.hpp"
#include "chat/fast_routing.hpp"
#include "chat/forwarding.hpp"
#include "chat/refused_stream.hpp"
#include "chat/tcp_probe.hpp"
#include "chat/usage_tracking_stream.hpp"

namespace quorvane {

namespace {

namespace asio = boost::asio;

constexpr std::string_view kTarget = "quorvane::server";

void strip_repeated_prefix(std::string_view& text, std::string_view prefix) {
  while (text.starts_with(prefix)) text.remove_prefix(prefix.size());
}

}  // namespace

std::string probe_host(std::string_view upstream_url) {
  strip_repeated_prefix(upstream_url, "https://");
  strip_repeated_prefix(upstream_url, "http://");
  return std::string(upstream_url.substr(0, upstream_url.find('/')));
}

asio::awaitable<RoadResult> handle_streaming(const ChatContext& context, ChatCompletionRequest request,
                                             std::optional<std::string> authorization) {
  const Config& config = context.config;
  // Kept before fast routing may replace request.model, so log lines and the remote booking name
  // the model the client asked for.
  const std::string client_model = request.model;
  const IntentClassification classification = classify_fast(request.messages);
  // Only FastLocal changes the request; OverBudget only logs, and any other kind leaves the
  // request as sent.
  FastRoute route = decide_fast_route(request, config, classification);
  if (route.kind == FastRouteKind::FastLocal) {
    log::info(kTarget, "Fast routing: intent={} conf={:.2f} \u2192 local LLM, messages {}/{}", classification.intent,
              classification.confidence, route.trimmed.size(), request.messages.size());
    request.messages = std::move(route.trimmed);
    request.model = config.llm.model;
  } else if (route.kind == FastRouteKind::OverBudget) {
    log::info(kTarget, "Fast routing: intent={} conf={:.2f} \u2014 all {} messages exceed local budget, falling back to remote",
              classification.intent, classification.confidence, request.messages.size());
  }
  // Locality follows the model name after routing, so a client that names the local model directly
  // also takes the local road.
  const bool is_local = request.model == config.llm.model;

  context.stats->write([&](Stats& stats) {
    if (is_local)
      record_local_stream_start(stats, config.llm.model);
    else
      record_remote_stream_start(stats, client_model);
  });

  const auto start = std::chrono::steady_clock::now();
  std::string url = is_local ? config.llm.endpoint : upstream_chat_url(config.server);
  // Stream options the client set are left as they are; StreamOptions{true} is filled in only when
  // none were given.
  if (!request.stream_options) request.stream_options = StreamOptions{true};
  // Measured after any trimming, so it reflects the messages actually sent.
  const std::uint64_t body_bytes = plain_text_bytes(request.messages);
  // The local model server never sees the client's credentials.
  http::HeaderList headers = is_local ? http::HeaderList{} : upstream_headers(authorization);
  std::string body = take_request_body(request);
  const std::string host = probe_host(config.server.upstream_url);

  auto reply = co_await context.client.post_json_streamed(std::move(url), std::move(body), std::move(headers));
  if (!reply) {
    const auto& error = reply.error();
    // The client has left while the peer was still to answer: nothing failed, nothing to probe.
    if (error.is_cancelled()) co_return std::unexpected(kUpstreamTexts.call_failure(error.display()));
    if (is_local) {
      log::error(kTarget, "Local LLM stream failed (model={} elapsed={:.1f}s connect={} timeout={}): {}",
                 client_model, seconds_since(start), error.is_connect(), error.is_timeout(),
                 format_error_chain(error));
    } else {
      log::error(kTarget,
                 "Stream connect failed (model={} elapsed={:.1f}s body_bytes=~{} connect={} timeout={} body={} "
                 "decode={}): {} | debug: {}",
                 client_model, seconds_since(start), body_bytes, error.is_connect(), error.is_timeout(),
                 error.is_request_body(), error.is_decode(), format_error_chain(error), error.debug());
      // The probe always targets port 443 and runs detached on its own strand, so this reply never
      // waits for it.
      spawn_tcp_probe(co_await asio::this_coro::executor, host + ":443");
    }
    // The local case uses the same words.
    co_return std::unexpected(kUpstreamTexts.call_failure(error.display()));
  }

  const int status = reply->head.status;
  if (status < 200 || status > 299) {
    log::error(kTarget, "Stream upstream returned non-2xx: {} (model={} local={})", http::status_with_reason(status),
               client_model, is_local);
    // Named, not a conditional in the call: GCC 12 destroys a conditional's temporary twice when it
    // is an argument in a co_await expression.
    std::string peer_url = is_local ? config.llm.endpoint : upstream_chat_url(config.server);
    // The client's whole-reply limit bounds this body as it does a non-streamed reply. The texts
    // name whichever peer refused.
    co_return co_await relay_refused_stream(status, std::move(reply->body), is_local ? kLocalLlmTexts : kUpstreamTexts,
                                            std::move(peer_url), context.client.settings().whole_reply_limit);
  }

  // Local streams are booked under the configured local model, remote ones under the client's
  // model name. The tracker holds its own share of the stats pointer, so it can book after this
  // coroutine has returned.
  auto relay = std::make_unique<UsageTrackingStream>(std::move(reply->body), is_local ? config.llm.model : client_model,
                                                     context.stats, is_local);
  // Only 2xx heads reach this point, and every one is answered with 200.
  http::Response response = http::Response::streamed(200, std::move(relay));
  response.headers.add("content-type", "text/event-stream");
  response.headers.add("cache-control", "no-cache");
  // Together with no-cache, this asks proxies not to buffer, so events reach the client as the
  // peer sends them.
  response.headers.add("x-accel-buffering", "no");
  co_return response;
}

}  // namespace quorvane
