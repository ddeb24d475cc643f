#pragma once
// Full Unicode case mapping of UTF-8 text (mappings that change the length included, final sigma
// in context). Invalid UTF-8 comes back with each bad sequence replaced by U+FFFD.

#include <string>
#include <string_view>

namespace quorvane::text {

std::string to_lower(std::string_view utf8);
std::string to_upper(std::string_view utf8);

}  // namespace quorvane::text
