#pragma once
// The per-user configuration folder: $XDG_CONFIG_HOME, or $HOME/.config when that is unset or
// empty, joined with quorvane/quorvane/config. None when neither variable names a folder.

#include <filesystem>
#include <optional>
#include <string_view>

namespace quorvane::platform {

std::optional<std::filesystem::path> user_config_dir();

// The same rule over given variable values, for callers that already hold them.
std::optional<std::filesystem::path> user_config_dir(std::optional<std::string_view> xdg_config_home,
                                                     std::optional<std::string_view> home);

}  // namespace quorvane::platform
