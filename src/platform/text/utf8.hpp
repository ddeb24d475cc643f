#pragma once
// UTF-8 well-formedness as the Unicode standard defines it: no overlong forms, no surrogates,
// nothing above U+10FFFF.

#include <string_view>

namespace quorvane::text {

bool is_valid_utf8(std::string_view bytes);

}  // namespace quorvane::text
