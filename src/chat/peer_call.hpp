#pragma once
// One non-streamed call of a chat request to a peer: the request written as the body, the POST
// through the shared client, a failure turned into the client's error (and, unless the client has
// left, into its log line), the reply's usage booked and the reply handed back unchanged. A call
// is described by what differs from road to road: where it goes, the headers it adds, how it tells
// its failures and its completion, and which counters its reply moves. The streamed road shares
// the body writing, the failure texts and the helpers below.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chat/chat_context.hpp"
#include "config/config.hpp"
#include "error/proxy_error.hpp"
#include "platform/http/client/client_error.hpp"
#include "platform/http/header_list.hpp"
#include "platform/http/server/response.hpp"
#include "types/chat_request.hpp"

namespace quorvane {

using RoadResult = std::expected<http::Response, ProxyError>;

// How the client's error names the peer. Each text is followed by the client's display text of
// the failure alone: its causes go to the log line only.
struct PeerTexts {
  std::string_view call_failed;  // no reply arrived
  std::string_view read_failed;  // the head arrived, the body could not be read

  ProxyError call_failure(std::string_view detail) const;
  ProxyError read_failure(std::string_view detail) const;
};
inline constexpr PeerTexts kUpstreamTexts{"Failed to call upstream: ", "Failed to read upstream response: "};
inline constexpr PeerTexts kLocalLlmTexts{"Failed to call local LLM: ", "Failed to read local LLM response: "};

// What a call's log lines tell besides the failure.
struct CallFacts {
  std::string model;                            // as the request named it
  std::uint64_t body_bytes = 0;                 // the messages' size estimate, where a line tells it
  std::chrono::steady_clock::time_point start;  // before the body was written
};

// Which counters a reply moves, under one write lock.
enum class Booking {
  RemoteUsage,    // record_remote_usage; a body that is not JSON moves nothing
  LocalLlmUsage,  // record_local_llm_usage; likewise
  Bypass,         // record_bypass_request and record_bypass_tokens; a body that is not JSON books 0 and 0
};

struct PeerCall {
  std::string url;
  http::HeaderList headers{};
  PeerTexts texts;
  Booking booking;
  std::uint64_t body_bytes = 0;  // for CallFacts; 0 where no line tells it
  // The line of a call that got no reply at all; none for a call cancelled by the client's leaving
  // or for a body that could not be read. Null: the call writes no line.
  void (*log_failure)(const CallFacts&, const http::ClientError&) = nullptr;
  // The line of a reply read whole, once it is booked. Null: none.
  void (*log_completion)(const CallFacts&) = nullptr;
  // Whether the peer's `x-request-id` goes back to the client as `x-quorvane-request-id`.
  bool copy_request_id = false;
};

// Makes `call` with `request` (taken over, released once written) and relays the peer's reply:
// its status whatever it is, its body unchanged.
boost::asio::awaitable<RoadResult> call_peer(const ChatContext& context, PeerCall call, ChatCompletionRequest request);

// The request as the typed record writes it; the record is emptied, since its messages may be
// large and are not needed once written.
std::string take_request_body(ChatCompletionRequest& request);

// "{upstream-url}/chat/completions", joined as written: a base ending in "/" gives "//".
std::string upstream_chat_url(const ServerConfig& server);

// The outgoing headers of an upstream call: `authorization` when the client sent a usable one.
http::HeaderList upstream_headers(const std::optional<std::string>& authorization);

// The UTF-8 length of every message's plain text, summed; a size estimate for log lines.
std::uint64_t plain_text_bytes(const std::vector<ChatMessage>& messages);

// Seconds since `start` as the log lines write them.
float seconds_since(std::chrono::steady_clock::time_point start);

}  // namespace quorvane
