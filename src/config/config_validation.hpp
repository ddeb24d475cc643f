#pragma once
// The five checks a loaded configuration must pass, applied in a fixed order; the first that fails
// is the only one reported.

#include <expected>

#include "config/config.hpp"
#include "config/config_error.hpp"

namespace quorvane {

std::expected<void, ConfigError> validate_config(const Config& config);

}  // namespace quorvane
