#pragma once
// Generic JSON values (nlohmann::json: objects ordered by key, a repeated key keeping its last
// value, numbers as u64 / i64 / double) read by our own reader.

#include <nlohmann/json.hpp>

#include <expected>
#include <string_view>

#include "platform/json/json_error.hpp"

namespace quorvane::json {

// Reads a whole document: one value with white space around it and nothing else ("trailing
// characters" otherwise). At most 127 arrays and objects may be open at once.
std::expected<nlohmann::json, JsonError> parse_json_value(std::string_view document);

}  // namespace quorvane::json
