/*
 * Finds the per-user configuration folder from XDG_CONFIG_HOME or HOME; the overload taking values
 * holds the whole rule, and the one without arguments only reads both variables from the
 * environment and passes them on.
 */
#include "platform/userdirs.hpp"

#include <cstdlib>

namespace quorvane::platform {
namespace {

std::optional<std::string_view> variable(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string_view(value);
}

}  // namespace

std::optional<std::filesystem::path> user_config_dir(std::optional<std::string_view> xdg_config_home,
                                                     std::optional<std::string_view> home) {
  std::filesystem::path base;
  // An empty value counts as unset, so an empty XDG_CONFIG_HOME falls through to HOME.
  if (xdg_config_home && !xdg_config_home->empty()) base = *xdg_config_home;
  else if (home && !home->empty()) base = std::filesystem::path(*home) / ".config";
  else return std::nullopt;
  return base / "quorvane" / "quorvane" / "config";
}

std::optional<std::filesystem::path> user_config_dir() {
  return user_config_dir(variable("XDG_CONFIG_HOME"), variable("HOME"));
}

}  // namespace quorvane::platform
