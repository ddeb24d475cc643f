#pragma once
// The failures of loading the configuration. Validation also carries two start-up failures built
// elsewhere: an unparsable bind address and an HTTP client that cannot be built.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "config/io_error.hpp"
#include "platform/yaml/yaml_error.hpp"

namespace quorvane {

class ConfigError {
 public:
  enum class Kind { FileRead, Parse, NotFound, Validation };

  static ConfigError file_read(IoError error);
  static ConfigError parse(yaml::YamlError error);
  static ConfigError not_found(std::string text);
  static ConfigError validation(std::string text);

  Kind kind() const { return kind_; }

  // "Failed to read configuration file: {}", "Failed to parse configuration: {}",
  // "Configuration file not found: {}", "Invalid configuration: {}".
  std::string display() const;
  // The variant's name around the payload's debug form: NotFound("..."), Parse(Error(...)).
  std::string debug() const;

  // The underlying cause: the I/O error behind FileRead, the reader's error behind Parse, nothing
  // behind NotFound and Validation.
  const IoError* io_error() const { return std::get_if<IoError>(&payload_); }
  const yaml::YamlError* yaml_error() const { return std::get_if<yaml::YamlError>(&payload_); }
  // The display text of the cause, when there is one.
  std::optional<std::string> source() const;
  // The text payload of NotFound and Validation (empty for the others).
  const std::string& text() const;

  bool operator==(const ConfigError&) const = default;

 private:
  using Payload = std::variant<IoError, yaml::YamlError, std::string>;
  ConfigError(Kind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}

  Kind kind_;
  Payload payload_;
};

std::string_view kind_name(ConfigError::Kind kind);

}  // namespace quorvane
