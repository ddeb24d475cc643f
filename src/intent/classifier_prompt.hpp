#pragma once
// The instruction the local model gets before the user's request.

#include <string_view>

namespace quorvane {

extern const std::string_view INTENT_CLASSIFIER_PROMPT;

}  // namespace quorvane
