#pragma once
// The second reading of the configuration: from the tree of YAML values (core schema, merge keys
// already applied). Its failures name the value found and what was expected, without position.

#include <expected>

#include "config/config.hpp"
#include "platform/yaml/yaml_error.hpp"
#include "platform/yaml/yaml_limits.hpp"
#include "platform/yaml/yaml_tree.hpp"

namespace quorvane {

std::expected<Config, yaml::YamlError> read_config_from_tree(const yaml::Tree& tree, const yaml::Limits& limits = {});

}  // namespace quorvane
