#pragma once
// The reader validates with the one UTF-8 check of platform/text.

#include "platform/text/utf8.hpp"

namespace quorvane::json {

using text::is_valid_utf8;

}  // namespace quorvane::json
