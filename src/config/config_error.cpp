/*
 * Builds and renders configuration failures. The four factories pair each Kind with its payload
 * type (an I/O error, a YAML error or a text), and display, debug and source take the payload back
 * out of the variant by its type.
 */
#include "config/config_error.hpp"

#include <fmt/format.h>

#include "platform/text/debug_quote.hpp"

namespace quorvane {

ConfigError ConfigError::file_read(IoError error) { return ConfigError(Kind::FileRead, std::move(error)); }
ConfigError ConfigError::parse(yaml::YamlError error) { return ConfigError(Kind::Parse, std::move(error)); }
ConfigError ConfigError::not_found(std::string text) { return ConfigError(Kind::NotFound, std::move(text)); }
ConfigError ConfigError::validation(std::string text) {
  return ConfigError(Kind::Validation, std::move(text));
}

std::string_view kind_name(ConfigError::Kind kind) {
  switch (kind) {
    case ConfigError::Kind::FileRead: return "FileRead";
    case ConfigError::Kind::Parse: return "Parse";
    case ConfigError::Kind::NotFound: return "NotFound";
    case ConfigError::Kind::Validation: return "Validation";
  }
  // Reached only by a Kind value outside the four enumerators, since the switch returns for each
  // named one.
  return "";
}

std::string ConfigError::display() const {
  switch (kind_) {
    case Kind::FileRead: return fmt::format("Failed to read configuration file: {}", io_error()->display());
    case Kind::Parse: return fmt::format("Failed to parse configuration: {}", yaml_error()->display());
    case Kind::NotFound: return fmt::format("Configuration file not found: {}", text());
    case Kind::Validation: return fmt::format("Invalid configuration: {}", text());
  }
  return {};
}

std::string ConfigError::debug() const {
  std::string inner;
  // The variant holds exactly one alternative, so at most one branch finds a pointer. NotFound and
  // Validation fall through to the quoted text, giving for example NotFound("...").
  if (const auto* io = io_error()) inner = io->debug();
  else if (const auto* yaml = yaml_error()) inner = yaml->debug();
  else inner = text::debug_quote(text());
  return fmt::format("{}({})", kind_name(kind_), inner);
}

std::optional<std::string> ConfigError::source() const {
  if (const auto* io = io_error()) return io->display();
  if (const auto* yaml = yaml_error()) return yaml->display();
  return std::nullopt;
}

const std::string& ConfigError::text() const {
  // A function-local static gives a reference that outlives the call when the payload holds no
  // string.
  static const std::string empty;
  const auto* t = std::get_if<std::string>(&payload_);
  return t ? *t : empty;
}

}  // namespace quorvane
