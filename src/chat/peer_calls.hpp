#pragma once
// The two non-streamed calls of a chat request that need no pipeline: the local model server (by
// model name or by fast routing) and the upstream when the client asked for a bypass. Both send
// the request as the typed record writes it, book the reply's tokens and hand the reply back
// unchanged. The local model server never receives the client's `authorization`: this interface
// has no way to pass it.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "error/proxy_error.hpp"
#include "platform/http/header_list.hpp"
#include "platform/http/server/response.hpp"
#include "chat/app_state.hpp"
#include "types/chat_request.hpp"

namespace quorvane {

using RoadResult = std::expected<http::Response, ProxyError>;

// Posts `request` to the llm section's endpoint as configured; logs the failure or the
// completion, books the reply's usage when its body is JSON, and relays the reply.
boost::asio::awaitable<RoadResult> call_local_llm(const AppState& state, ChatCompletionRequest request);

// Posts `request` to the upstream with the client's authorization; books the reply as a bypass
// request with its usage (0 and 0 when the body is not JSON) and relays it. Writes no log line.
boost::asio::awaitable<RoadResult> forward_bypass(const AppState& state, ChatCompletionRequest request,
                                                  std::optional<std::string> authorization);

// "{upstream-url}/chat/completions", joined as written: a base ending in "/" gives "//".
std::string upstream_chat_url(const ServerConfig& server);

// The UTF-8 length of every message's plain text, summed; a size estimate for log lines.
std::uint64_t plain_text_bytes(const std::vector<ChatMessage>& messages);

// The outgoing headers of an upstream call: `authorization` when the client sent a usable one.
http::HeaderList upstream_headers(const std::optional<std::string>& authorization);

// Seconds since `start` as the log lines write them.
float seconds_since(std::chrono::steady_clock::time_point start);

}  // namespace quorvane
