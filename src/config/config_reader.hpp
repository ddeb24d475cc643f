#pragma once
// How the text of a configuration file becomes a Config: a %YAML directive check, then the first
// reading straight from the events, and only when that fails the second reading over the value
// tree (merge keys applied), whose outcome is final.

#include <expected>
#include <string_view>

#include "config/config.hpp"
#include "platform/yaml/yaml_error.hpp"
#include "platform/yaml/yaml_limits.hpp"

namespace quorvane {

std::expected<Config, yaml::YamlError> read_config(std::string_view text, const yaml::Limits& limits = {});

// The failure of a text longer than the limit, for a reader of a file that stops one byte past
// the limit (an endless file never ends) and so knows only that the text is longer.
yaml::YamlError text_over_limit(const yaml::Limits& limits = {});

}  // namespace quorvane
