/*
 * Handles the chat-completions route: it takes and reads the JSON body, then picks one road for
 * the request. Header helpers accept a value only when every byte is visible ASCII, a blank or a
 * tab. route_chat_request counts the request before dispatching, so every request that passed
 * intake is counted whatever road or error follows. dispatch settles bypass and streaming before
 * any keyword classification. A road's error becomes a reply through the error's own response
 * form.
 */
#include "chat/chat_handler.hpp"

#include <algorithm>
#include <utility>

#include "intent/classify_fast.hpp"
#include "platform/http/service/json_body_intake.hpp"
#include "platform/log/log.hpp"
#include "chat/fast_routing.hpp"
#include "chat/non_streaming_road.hpp"
#include "chat/direct_roads.hpp"
#include "chat/streaming_road.hpp"
#include "types/chat_body_reader.hpp"

namespace quorvane {

namespace {

namespace asio = boost::asio;

constexpr std::string_view kTarget = "quorvane::server";

// What a header value must consist of to be used at all.
bool is_visible_ascii_or_tab(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    // Example: "Bearer abc" passes, but one carriage return or any byte above 0x7E anywhere in the
    // value makes the whole header count as absent.
    return byte == '\t' || (byte >= 0x20 && byte <= 0x7E);
  });
}

std::optional<std::string_view> usable_header(const http::HeaderList& headers, std::string_view name) {
  auto value = headers.get(name);
  if (!value || !is_visible_ascii_or_tab(*value)) return std::nullopt;
  return value;
}

http::Response error_reply(ProxyError error) {
  ErrorResponse reply = std::move(error).into_response();
  return http::Response::whole(reply.status, std::move(reply.content_type), std::move(reply.body));
}

asio::awaitable<RoadResult> dispatch(const ChatContext& context, ChatCompletionRequest request,
                                     std::optional<std::string> authorization, bool bypass, bool streamed) {
  // A request that is both bypassed and streamed skips the bypass and goes down the streaming
  // road, which receives neither flag.
  if (bypass && !streamed) co_return co_await forward_bypass(context, std::move(request), std::move(authorization));
  if (streamed) co_return co_await handle_streaming(context, std::move(request), std::move(authorization));

  // Classification happens here only for requests that got past both early returns.
  const IntentClassification classification = classify_fast(request.messages);
  FastRoute route = decide_fast_route(request, context.config, classification);
  switch (route.kind) {
    case FastRouteKind::LocalByModel:
      co_return co_await call_local_llm(context, std::move(request));
    case FastRouteKind::FastLocal:
      // The log line reports the trimmed count against the original count, so it has to run before
      // the messages are replaced below.
      log::info(kTarget, "Fast routing (non-stream): intent={} conf={:.2f} \u2192 local LLM, messages {}/{}",
                classification.intent, classification.confidence, route.trimmed.size(), request.messages.size());
      request.messages = std::move(route.trimmed);
      // FastLocal is reached only when the request named some other model, so the name is swapped
      // for the local model's.
      request.model = context.config.llm.model;
      co_return co_await call_local_llm(context, std::move(request));
    case FastRouteKind::OverBudget:
      log::info(kTarget,
                "Fast routing (non-stream): intent={} conf={:.2f} \u2014 all {} messages exceed local budget, "
                "falling back",
                classification.intent, classification.confidence, request.messages.size());
      // OverBudget and NoFastRoute both fall through to the pipeline road with the request
      // untouched.
      break;
    case FastRouteKind::NoFastRoute:
      break;
  }
  co_return co_await handle_non_streaming(context, std::move(request), std::move(authorization));
}

}  // namespace

std::optional<std::string> authorization_value(const http::HeaderList& headers) {
  auto value = usable_header(headers, "authorization");
  if (!value) return std::nullopt;
  return std::string(*value);
}

bool bypass_requested(const http::HeaderList& headers) {
  auto value = usable_header(headers, "x-quorvane-bypass");
  return value && http::equals_ignoring_ascii_case(*value, "true");
}

asio::awaitable<http::Response> route_chat_request(ChatContext context, const http::HeaderList& headers,
                                                   ChatCompletionRequest request) {
  std::optional<std::string> authorization = authorization_value(headers);
  // The count rises before any road is chosen, so requests whose road later fails are counted too.
  context.requests_processed.write([](std::uint64_t& count) { ++count; });
  const bool bypass = bypass_requested(headers);
  const bool streamed = request.stream.value_or(false);
  log::info(kTarget, "Chat completion request: model={}, messages={}, stream={}, bypass={}", request.model,
            request.messages.size(), streamed, bypass);
  auto result = co_await dispatch(context, std::move(request), std::move(authorization), bypass, streamed);
  if (!result) co_return error_reply(std::move(result.error()));
  co_return std::move(*result);
}

asio::awaitable<http::Response> chat_completions_handler(ChatContext context, http::Request& request) {
  std::optional<ChatCompletionRequest> chat;
  {
    auto body = co_await http::take_json_body(request);
    if (!body) co_return http::rejection_reply(body.error());
    auto read = read_chat_request_body(*body);
    if (!read) {
      // Status 422 means the body parsed but did not fit a chat request; any other status from the
      // reader is reported as a syntax error.
      const char* kind = read.error().status == 422 ? "json_data_error" : "json_syntax_error";
      co_return http::rejection_reply(http::IntakeRejection{read.error().status, kind, std::move(read.error().text)});
    }
    // The block ends before routing, so whatever the intake returned is destroyed before the
    // road's calls are awaited.
    chat.emplace(std::move(*read));
  }
  co_return co_await route_chat_request(context, request.headers(), std::move(*chat));
}

}  // namespace quorvane
