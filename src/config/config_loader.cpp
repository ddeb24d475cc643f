#include "config/config.hpp"

namespace quorvane {

std::expected<Config, ConfigError> Config::load(std::string_view path) { return from_file(path); }

std::expected<Config, ConfigError> Config::from_file(const std::filesystem::path&) {
  return std::unexpected(ConfigError::validation("configuration reading is not built yet"));
}

std::expected<Config, ConfigError> Config::from_yaml_text(std::string_view) {
  return std::unexpected(ConfigError::validation("configuration reading is not built yet"));
}

}  // namespace quorvane
