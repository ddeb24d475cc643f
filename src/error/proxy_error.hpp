#pragma once
// The program's one error type outside configuration loading. Each of its twelve variants has a
// display prefix, an HTTP status and an error code; a handler turns any error into a JSON reply.
// Errors are moved from the failing step to its caller, never copied or shared.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "config/config_error.hpp"
#include "config/io_error.hpp"
#include "error/error_response.hpp"
#include "platform/http/http_failure.hpp"
#include "platform/json/json_error.hpp"

namespace quorvane {

class ProxyError {
 public:
  // In table order: the index selects status and code.
  enum class Kind {
    Config,
    Http,
    Json,
    Llm,
    Intent,
    Image,
    Io,
    Timeout,
    InvalidRequest,
    Upstream,
    Routing,
    ToolExecution,
  };

  // The four variants with a payload of their own are made directly from it.
  ProxyError(ConfigError error);
  ProxyError(std::unique_ptr<http::HttpFailure> failure);
  ProxyError(json::JsonError error);
  ProxyError(IoError error);

  // The eight text variants carry a complete message; the prefix is added only on display.
  static ProxyError llm(std::string text) { return ProxyError(Kind::Llm, std::move(text)); }
  static ProxyError intent(std::string text) { return ProxyError(Kind::Intent, std::move(text)); }
  static ProxyError image(std::string text) { return ProxyError(Kind::Image, std::move(text)); }
  static ProxyError timeout(std::string text) { return ProxyError(Kind::Timeout, std::move(text)); }
  static ProxyError invalid_request(std::string text) { return ProxyError(Kind::InvalidRequest, std::move(text)); }
  static ProxyError upstream(std::string text) { return ProxyError(Kind::Upstream, std::move(text)); }
  static ProxyError routing(std::string text) { return ProxyError(Kind::Routing, std::move(text)); }
  static ProxyError tool_execution(std::string text) { return ProxyError(Kind::ToolExecution, std::move(text)); }

  ProxyError(ProxyError&&) noexcept = default;
  ProxyError& operator=(ProxyError&&) noexcept = default;
  ProxyError(const ProxyError&) = delete;
  ProxyError& operator=(const ProxyError&) = delete;

  Kind kind() const { return kind_; }
  int status() const;
  // "CONFIG_ERROR", "UPSTREAM_ERROR", ...
  std::string_view code() const;

  // Prefix and the payload's display text: "Upstream error: {}".
  std::string display() const;
  // Variant name and the payload's debug form in parentheses: Upstream("..."), Config(Validation("...")).
  std::string debug() const;
  // The display text of the underlying error (Config, Http, Json, Io); none for text variants.
  std::optional<std::string> source() const;

  // The payloads, when the error is of that kind.
  const ConfigError* config_error() const { return std::get_if<ConfigError>(&payload_); }
  const http::HttpFailure* http_failure() const;
  const json::JsonError* json_error() const { return std::get_if<json::JsonError>(&payload_); }
  const IoError* io_error() const { return std::get_if<IoError>(&payload_); }
  // The message of a text variant (empty for the others).
  const std::string& text() const;

  // Status of the variant, content-type "application/json" and the body
  // {"error":{"code":"...","message":"<display text>"}}.
  ErrorResponse into_response() &&;

 private:
  using Payload = std::variant<std::string, ConfigError, std::unique_ptr<http::HttpFailure>, json::JsonError, IoError>;
  ProxyError(Kind kind, std::string text) : kind_(kind), payload_(std::move(text)) {}

  Kind kind_;
  Payload payload_;
};

// "Config", "Http", ..., "ToolExecution".
std::string_view kind_name(ProxyError::Kind kind);

}  // namespace quorvane
