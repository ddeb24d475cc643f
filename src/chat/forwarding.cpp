#include "chat/forwarding.hpp"

#include "platform/json/json_value_reader.hpp"

namespace quorvane {

namespace {

// The reader keeps integers written without fraction or exponent as integers; anything else
// (a double, a string, null) is not a token count.
std::optional<std::uint64_t> token_count(const nlohmann::json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    auto signed_value = value.get<std::int64_t>();
    if (signed_value >= 0) return static_cast<std::uint64_t>(signed_value);
  }
  return std::nullopt;
}

// The value at the cursor: an object's members each read by read_member(name), any other value
// checked and passed over.
template <class ReadMember>
bool read_members_of_object(json::JsonValueReader& reader, ReadMember&& read_member) {
  if (reader.peek_ws() != '{') return reader.scan_value();
  return reader.read_object(read_member);
}

}  // namespace

std::string format_error_chain(const http::HttpFailure& error) {
  std::string text = error.display();
  for (const auto& cause : error.causes()) {
    text += " \u2192 ";
    text += cause;
  }
  return text;
}

// A repeated key keeps the value given last, as the dynamic value does, so each member read
// replaces what an earlier one of the same name gave.
std::optional<UsageMembers> read_usage_members(std::string_view text) {
  json::JsonValueReader reader(text);
  UsageMembers counts;
  const auto read_count = [&](std::optional<std::uint64_t>& count) {
    nlohmann::json value;  // a count is a number, which takes no allocation
    if (!reader.read_value(value)) return false;
    count = token_count(value);
    return true;
  };
  const auto read_usage_member = [&](std::string_view name) {
    if (name == "prompt_tokens") return read_count(counts.prompt_tokens);
    if (name == "completion_tokens") return read_count(counts.completion_tokens);
    return reader.scan_value();
  };
  const bool read = read_members_of_object(reader, [&](std::string_view key) {
    if (key != "usage") return reader.scan_value();
    counts = {};
    return read_members_of_object(reader, read_usage_member);
  });
  if (!read || !reader.expect_end()) return std::nullopt;
  return counts;
}

std::optional<ReplyUsage> read_reply_usage(std::string_view body) {
  const auto counts = read_usage_members(body);
  if (!counts) return std::nullopt;
  return ReplyUsage{counts->prompt_tokens.value_or(0), counts->completion_tokens.value_or(0)};
}

http::Response relay_reply(int status, std::string body) {
  return http::Response::whole(status, "application/json", std::move(body));
}

}  // namespace quorvane
