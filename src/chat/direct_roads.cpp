/*
 * Builds the peer calls for the local model server and for the bypassed upstream, and hands both
 * to call_peer. The local call carries the llm endpoint and its own failure and completion
 * loggers. The bypass call carries upstream headers built from the client's authorization and
 * books its reply as a bypass.
 */
#include "chat/direct_roads.hpp"

#include <utility>

#include "chat/forwarding.hpp"
#include "platform/log/log.hpp"

namespace quorvane {

namespace {

constexpr std::string_view kTarget = "quorvane::server";

// Logs whether the failure was a connect error or a timeout, along with the full cause chain that
// clients never see.
void log_local_failure(const CallFacts& call, const http::ClientError& error) {
  log::error(kTarget, "Local LLM failed (model={} elapsed={:.1f}s connect={} timeout={}): {}", call.model,
             seconds_since(call.start), error.is_connect(), error.is_timeout(), format_error_chain(error));
}

void log_local_completion(const CallFacts& call) {
  log::info(kTarget, "Local LLM complete (model={} elapsed={:.1f}s)", call.model, seconds_since(call.start));
}

}  // namespace

// Neither is a coroutine of its own: the call's frame is the only one a request adds here.
boost::asio::awaitable<RoadResult> call_local_llm(const ChatContext& context, ChatCompletionRequest request) {
  // No headers are set for this call, which is how the client's authorization is kept away from
  // the local model server.
  return call_peer(context,
                   PeerCall{.url = context.config.llm.endpoint,
                            .texts = kLocalLlmTexts,
                            .booking = Booking::LocalLlmUsage,
                            .log_failure = log_local_failure,
                            .log_completion = log_local_completion},
                   std::move(request));
}

boost::asio::awaitable<RoadResult> forward_bypass(const ChatContext& context, ChatCompletionRequest request,
                                                  std::optional<std::string> authorization) {
  return call_peer(context,
                   PeerCall{.url = upstream_chat_url(context.config.server),
                            .headers = upstream_headers(authorization),
                            .texts = kUpstreamTexts,
                            .booking = Booking::Bypass},
                   std::move(request));
}

}  // namespace quorvane
