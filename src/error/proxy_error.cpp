/*
 * Backs ProxyError with one constant table, indexed by Kind, that gives each variant its name,
 * display prefix, HTTP status and error code. The payload holds either a plain message or one of
 * four wrapped errors. source, display and debug test the wrapped errors in the same order and
 * fall back to the text. into_response assembles the JSON body by hand, passing only the message
 * through json::write_string.
 */
#include "error/proxy_error.hpp"

#include "platform/json/json_writer.hpp"
#include "platform/text/debug_quote.hpp"

namespace quorvane {
namespace {

struct Row {
  std::string_view name;
  std::string_view prefix;
  int status;
  std::string_view code;
};

// Rows must follow the order of Kind's enumerators, because row() indexes by the enumerator's
// value: Kind::Io is 6, which selects the seventh row, status 500 and IO_ERROR.
constexpr Row kRows[] = {
    {"Config", "Configuration error: ", 500, "CONFIG_ERROR"},
    {"Http", "HTTP request error: ", 502, "HTTP_ERROR"},
    {"Json", "JSON error: ", 400, "JSON_ERROR"},
    {"Llm", "LLM inference error: ", 502, "LLM_ERROR"},
    {"Intent", "Intent classification error: ", 500, "INTENT_ERROR"},
    {"Image", "Image processing error: ", 422, "IMAGE_ERROR"},
    {"Io", "IO error: ", 500, "IO_ERROR"},
    {"Timeout", "Timeout error: ", 504, "TIMEOUT_ERROR"},
    {"InvalidRequest", "Invalid request: ", 400, "INVALID_REQUEST"},
    {"Upstream", "Upstream error: ", 502, "UPSTREAM_ERROR"},
    {"Routing", "Routing error: ", 500, "ROUTING_ERROR"},
    {"ToolExecution", "Tool execution error: ", 500, "TOOL_EXECUTION_ERROR"},
};

const Row& row(ProxyError::Kind kind) { return kRows[static_cast<std::size_t>(kind)]; }

}  // namespace

std::string_view kind_name(ProxyError::Kind kind) { return row(kind).name; }

ProxyError::ProxyError(ConfigError error) : kind_(Kind::Config), payload_(std::move(error)) {}
ProxyError::ProxyError(std::unique_ptr<http::HttpFailure> failure)
    : kind_(Kind::Http), payload_(std::move(failure)) {}
ProxyError::ProxyError(json::JsonError error) : kind_(Kind::Json), payload_(std::move(error)) {}
ProxyError::ProxyError(IoError error) : kind_(Kind::Io), payload_(std::move(error)) {}

int ProxyError::status() const { return row(kind_).status; }

std::string_view ProxyError::code() const { return row(kind_).code; }

const http::HttpFailure* ProxyError::http_failure() const {
  // Null both when the payload holds another alternative and when the held pointer is itself
  // empty.
  const auto* failure = std::get_if<std::unique_ptr<http::HttpFailure>>(&payload_);
  return failure ? failure->get() : nullptr;
}

const std::string& ProxyError::text() const {
  // A function-local static lets a reference be returned for the variants that carry no text.
  static const std::string empty;
  const auto* text = std::get_if<std::string>(&payload_);
  return text ? *text : empty;
}

std::optional<std::string> ProxyError::source() const {
  if (const auto* config = config_error()) return config->display();
  if (const auto* failure = http_failure()) return failure->display();
  if (const auto* json = json_error()) return json->display();
  if (const auto* io = io_error()) return io->display();
  return std::nullopt;
}

std::string ProxyError::display() const {
  std::string out(row(kind_).prefix);
  // For example, upstream("bad gateway") displays as "Upstream error: bad gateway", and a Config
  // error shows its prefix followed by the config error's display text.
  if (auto payload = source()) {
    out += *payload;
  } else {
    out += text();
  }
  return out;
}

std::string ProxyError::debug() const {
  std::string out(row(kind_).name);
  out += '(';
  if (const auto* config = config_error()) {
    out += config->debug();
  } else if (const auto* failure = http_failure()) {
    out += failure->debug();
  } else if (const auto* json = json_error()) {
    out += json->debug();
  } else if (const auto* io = io_error()) {
    out += io->debug();
  } else {
    // Text variants are quoted, giving forms such as Upstream("bad gateway").
    text::append_debug_quoted(out, text());
  }
  out += ')';
  return out;
}

// Rvalue-qualified, so it is called as std::move(error).into_response().
ErrorResponse ProxyError::into_response() && {
  ErrorResponse response;
  response.status = status();
  response.content_type = "application/json";
  // Members in ascending key order: "code" before "message".
  response.body = R"({"error":{"code":")";
  response.body += code();
  response.body += R"(","message":)";
  // The code is appended without escaping because every code in the table is upper-case letters
  // and underscores; the display text goes through write_string as the message value.
  json::write_string(response.body, display());
  response.body += "}}";
  return response;
}

}  // namespace quorvane
