/*
 * Every reader in this file fails with the same JSON syntax error, and every writer appends
 * nothing and returns an empty string. The body reader rejects each body with 400. role_name is
 * the only function that yields real output. Callers in src/types and in quorvane::json get these
 * results through the declarations in their headers.
 */
#include "types/chat_body_reader.hpp"
#include "types/chat_json.hpp"

namespace quorvane {

std::string_view role_name(Role role) {
  switch (role) {
    case Role::System: return "system";
    case Role::User: return "user";
    case Role::Assistant: return "assistant";
    case Role::Tool: return "tool";
  }
  // This is reached only for a value outside the four named enumerators, which falls back to
  // "user".
  return "user";
}

namespace {
// Builds the one error that all three readers return: category Syntax, with the fields after it
// fixed at 1, 0 and empty.
json::JsonError not_ready() { return json::JsonError{"reader not built yet", json::ErrorCategory::Syntax, 1, 0, {}}; }
}  // namespace

std::expected<ChatCompletionRequest, json::JsonError> read_chat_request(std::string_view) {
  return std::unexpected(not_ready());
}
std::expected<ChatMessage, json::JsonError> read_chat_message(std::string_view) {
  return std::unexpected(not_ready());
}
std::expected<ChatCompletionResponse, json::JsonError> read_chat_response(std::string_view) {
  return std::unexpected(not_ready());
}
void write_chat_request(const ChatCompletionRequest&, std::string&) {}
std::string write_chat_request(const ChatCompletionRequest&) { return {}; }
void write_chat_message(const ChatMessage&, std::string&) {}
std::string write_chat_message(const ChatMessage&) { return {}; }
// The input is ignored; the 400 and the message are the same for every body, empty or not.
std::expected<ChatCompletionRequest, BodyRejection> read_chat_request_body(std::string_view) {
  return std::unexpected(BodyRejection{400, "Failed to parse the request body as JSON: reader not built yet"});
}

}  // namespace quorvane
#include "platform/json/json_value.hpp"
#include "platform/json/json_writer.hpp"
namespace quorvane::json {
// The parse fails for any text, empty included, with the same error that not_ready builds.
std::expected<nlohmann::json, JsonError> parse_json_value(std::string_view) {
  return std::unexpected(JsonError{"reader not built yet", ErrorCategory::Syntax, 1, 0, {}});
}
// None of these writers touch `out`, and the returning overloads give the empty string.
void write_string(std::string&, std::string_view) {}
std::string quote(std::string_view) { return {}; }
void write_f32(std::string&, float) {}
void write_f64(std::string&, double) {}
void write_u64(std::string&, std::uint64_t) {}
void write_i64(std::string&, std::int64_t) {}
void write_value(std::string&, const nlohmann::json&) {}
std::string write_value(const nlohmann::json&) { return {}; }
}  // namespace quorvane::json
