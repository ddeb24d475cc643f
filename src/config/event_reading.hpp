#pragma once
// The first reading of the configuration: straight from the parser's events, strict about styles
// and lenient about everything it does not need to look at (the values of unknown keys are skipped
// unexamined, merge keys are ordinary unknown keys). It only says whether it succeeded; a file it
// refuses goes to the second reading, whose error is the one reported.

#include <optional>

#include "config/config.hpp"
#include "platform/yaml/yaml_events.hpp"
#include "platform/yaml/yaml_limits.hpp"

namespace quorvane {

std::optional<Config> read_config_from_events(const yaml::EventStream& stream, const yaml::Limits& limits = {});

}  // namespace quorvane
