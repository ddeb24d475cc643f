#pragma once

#include <string_view>

#include "intent/intent_kind.hpp"

namespace quorvane {

// Full Unicode upper-casing, then an exact match against the intent names (SIMPLECODE is accepted
// for SIMPLE_CODE); anything else is Unknown.
IntentKind intent_from_name(std::string_view name);

}  // namespace quorvane
