/*
 * Carries one non-streamed chat call to a peer. call_peer writes the request into a body, posts it
 * through the context's client, and then does one of two things. On failure it turns the client's
 * error into the call's PeerTexts error. On a reply it books the usage under the caller's Booking
 * and relays the peer's status and body. The PeerCall's optional function pointers let each road
 * add its own log lines at the points call_peer reaches. The remaining helpers build the upstream
 * URL and headers, size the messages and time a call for those lines.
 */
#include "chat/peer_call.hpp"

#include <utility>

#include "chat/forwarding.hpp"
#include "types/chat_json.hpp"
#include "types/message_text.hpp"

namespace quorvane {

namespace {

void book_reply(RwLocked<Stats>& stats, Booking booking, std::string_view model, std::string_view body) {
  const std::optional<ReplyUsage> usage = read_reply_usage(body);
  // With no usage found, the RemoteUsage and LocalLlmUsage bookings move nothing. Bypass still
  // counts the request and books 0 and 0 through the default ReplyUsage.
  if (!usage && booking != Booking::Bypass) return;
  const ReplyUsage counts = usage.value_or(ReplyUsage{});
  // Both bypass counters change inside this single write call rather than under two separate
  // locks.
  stats.write([&](Stats& record) {
    switch (booking) {
      case Booking::RemoteUsage:
        record_remote_usage(record, model, counts.prompt_tokens, counts.completion_tokens);
        break;
      case Booking::LocalLlmUsage:
        record_local_llm_usage(record, model, counts.prompt_tokens, counts.completion_tokens);
        break;
      case Booking::Bypass:
        record_bypass_request(record, model);
        record_bypass_tokens(record, model, counts.prompt_tokens, counts.completion_tokens);
        break;
    }
  });
}

}  // namespace

ProxyError PeerTexts::call_failure(std::string_view detail) const {
  // The detail follows the prefix directly: "Failed to call upstream: " plus a display text of
  // "timed out" gives "Failed to call upstream: timed out".
  return ProxyError::upstream(std::string(call_failed).append(detail));
}

ProxyError PeerTexts::read_failure(std::string_view detail) const {
  return ProxyError::upstream(std::string(read_failed).append(detail));
}

boost::asio::awaitable<RoadResult> call_peer(const ChatContext& context, PeerCall call,
                                             ChatCompletionRequest request) {
  // Captured before take_request_body empties the request, so the model name survives. The elapsed
  // time in log lines therefore includes writing the body.
  const CallFacts facts{request.model, call.body_bytes, std::chrono::steady_clock::now()};
  std::string body = take_request_body(request);
  auto reply = co_await context.client.post_json(std::move(call.url), std::move(body), std::move(call.headers));
  if (!reply) {
    const auto& error = reply.error();
    // A reply whose body could not be read returns the read failure without calling log_failure.
    if (error.is_body()) co_return std::unexpected(call.texts.read_failure(error.display()));
    // The client has left: nobody reads the reply, and nothing failed.
    if (!error.is_cancelled() && call.log_failure) call.log_failure(facts, error);
    co_return std::unexpected(call.texts.call_failure(error.display()));
  }
  // The reply's status is not checked, so a non-2xx body that carries usage is still booked.
  // Booking comes before log_completion.
  book_reply(*context.stats, call.booking, facts.model, reply->body);
  if (call.log_completion) call.log_completion(facts);
  http::Response response = relay_reply(reply->head.status, std::move(reply->body));
  if (call.copy_request_id) {
    // The header is copied only when copy_request_id is set and the peer actually sent one.
    if (auto request_id = reply->head.header("x-request-id"))
      response.headers.add("x-quorvane-request-id", std::string(*request_id));
  }
  co_return response;
}

std::string take_request_body(ChatCompletionRequest& request) {
  std::string body = write_chat_request(request);
  // Assigning an empty record releases the messages now, not when the caller's request later goes
  // out of scope.
  request = {};
  return body;
}

std::string upstream_chat_url(const ServerConfig& server) { return server.upstream_url + "/chat/completions"; }

http::HeaderList upstream_headers(const std::optional<std::string>& authorization) {
  http::HeaderList headers;
  if (authorization) headers.add("authorization", *authorization);
  return headers;
}

std::uint64_t plain_text_bytes(const std::vector<ChatMessage>& messages) {
  std::uint64_t total = 0;
  for (const auto& message : messages) total += text_content(message.content).size();
  return total;
}

float seconds_since(std::chrono::steady_clock::time_point start) {
  // The difference is read as a float count of seconds: 1500 ms gives 1.5.
  return std::chrono::duration<float>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace quorvane
