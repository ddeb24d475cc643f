#pragma once
// The pieces every chat road shares when it talks to a peer: the cause chain of a failed call for
// log lines, the token counts of a reply body, and a peer's reply handed back to the client.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/http_failure.hpp"
#include "platform/http/server/response.hpp"

namespace quorvane {

// The failure's own text, then each cause's text, joined with " → ". Only for log lines: clients
// are told display() alone.
std::string format_error_chain(const http::HttpFailure& error);

struct ReplyUsage {
  std::uint64_t prompt_tokens = 0;
  std::uint64_t completion_tokens = 0;

  bool operator==(const ReplyUsage&) const = default;
};

// The two counts under a JSON value's "usage" member, each absent unless it is an integer from 0 to
// 2^64-1 written without fraction or exponent. Shared by the reply reading and the stream relay.
struct UsageMembers {
  std::optional<std::uint64_t> prompt_tokens;
  std::optional<std::uint64_t> completion_tokens;

  bool operator==(const UsageMembers&) const = default;
};
// The counts of a JSON text, read without building its value (a repeated key counts as given
// last); std::nullopt when the text is not one JSON value, by the same checks as
// `json::parse_json_value`.
std::optional<UsageMembers> read_usage_members(std::string_view text);

// The usage counts of a non-streamed reply body; absent when the body is not one JSON value. A
// count that is missing or not a plain non-negative integer reads as 0.
std::optional<ReplyUsage> read_reply_usage(std::string_view body);

// A peer's non-streamed reply for the client: the peer's status whatever it is, content-type
// "application/json" whatever the peer sent, the body bytes unchanged, no other peer header.
http::Response relay_reply(int status, std::string body);

}  // namespace quorvane
