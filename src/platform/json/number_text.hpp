#pragma once
// Number helpers of the reader: the texts that describe a number found where something else was
// wanted.

#include <string>
#include <string_view>

#include "platform/json/json_scanner.hpp"

namespace quorvane::json {

// "integer `12`" or "floating point `1.5`" (a float always shows a decimal point: "100.0").
std::string unexpected_number_text(const Number& number);

}  // namespace quorvane::json
