#include "chat/forwarding.hpp"

#include "platform/json/json_value.hpp"

namespace quorvane {

namespace {

const nlohmann::json* member(const nlohmann::json* object, const char* key) {
  if (object == nullptr || !object->is_object()) return nullptr;
  auto it = object->find(key);
  return it == object->end() ? nullptr : &*it;
}

// The reader keeps integers written without fraction or exponent as integers; anything else
// (a double, a string, null) is not a token count.
std::optional<std::uint64_t> token_count(const nlohmann::json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer()) {
    auto signed_value = value->get<std::int64_t>();
    if (signed_value >= 0) return static_cast<std::uint64_t>(signed_value);
  }
  return std::nullopt;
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

UsageMembers usage_members(const nlohmann::json& value) {
  const nlohmann::json* usage = member(&value, "usage");
  return {token_count(member(usage, "prompt_tokens")), token_count(member(usage, "completion_tokens"))};
}

std::optional<ReplyUsage> read_reply_usage(std::string_view body) {
  auto value = json::parse_json_value(body);
  if (!value) return std::nullopt;
  auto counts = usage_members(*value);
  return ReplyUsage{counts.prompt_tokens.value_or(0), counts.completion_tokens.value_or(0)};
}

http::Response relay_reply(int status, std::string body) {
  return http::Response::whole(status, "application/json", std::move(body));
}

}  // namespace quorvane
