#pragma once
// Compact JSON output. Strings: '"' and '\\' escaped, \b \t \n \f \r, other controls as \u00xx
// (lower-case hex), everything else (non-ASCII, '/', U+007F) as its bytes.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvane::json {

// Appends `text` as a JSON string, quotes included.
void write_string(std::string& out, std::string_view text);
// `text` as a JSON string, quotes included.
std::string quote(std::string_view text);

// Shortest decimal that reads back as the same value, always with a fraction or an exponent so
// that it reads back as a float ("1.0", "-0.0", "1e+39"); non-finite values as null.
void write_f32(std::string& out, float value);
void write_f64(std::string& out, double value);
void write_u64(std::string& out, std::uint64_t value);
void write_i64(std::string& out, std::int64_t value);

// A dynamic value: object members in ascending byte order of their keys, no white space.
void write_value(std::string& out, const nlohmann::json& value);
std::string write_value(const nlohmann::json& value);

}  // namespace quorvane::json
