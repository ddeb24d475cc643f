#pragma once
// What either classifier says about a request. Plain data, owned by whoever asked.

#include <optional>
#include <string>

#include "intent/intent_kind.hpp"

namespace quorvane {

struct IntentClassification {
  IntentKind intent = IntentKind::Unknown;
  // Used as given: the local model's value is not clamped to 0..1 and may be NaN.
  float confidence = 0.0f;
  std::string reasoning;
  // Only the local model supplies one.
  std::optional<std::string> sub_intent;

  bool operator==(const IntentClassification&) const = default;
};

}  // namespace quorvane
