/*
 * Converts between IntentKind values and their upper-case names, and tests an intent against
 * configured name lists. Names going out come from intent_name. Names coming back from the model
 * are matched after full Unicode upper-casing, while configured lists are compared with ASCII case
 * folding only.
 */
#include "intent/intent.hpp"

#include <algorithm>

#include "platform/text/ascii.hpp"
#include "platform/text/unicode_case.hpp"

namespace quorvane {

std::string_view intent_name(IntentKind intent) {
  switch (intent) {
    case IntentKind::Shell: return "SHELL";
    case IntentKind::SimpleCode: return "SIMPLE_CODE";
    case IntentKind::Debug: return "DEBUG";
    case IntentKind::Architecture: return "ARCHITECTURE";
    case IntentKind::Exploration: return "EXPLORATION";
    case IntentKind::Review: return "REVIEW";
    case IntentKind::Meta: return "META";
    case IntentKind::Vision: return "VISION";
    case IntentKind::Unknown: return "UNKNOWN";
  }
  // Reached only for a value outside the enumerators, such as one cast from 9.
  return "UNKNOWN";
}

IntentKind intent_from_name(std::string_view name) {
  // The full Unicode mapping, not an ASCII one: the model may answer with letters such as the long s
  // or the dotless i, which upper-case to plain S and I.
  const std::string upper = text::to_upper(name);
  if (upper == "SHELL") return IntentKind::Shell;
  // For example, "simpleCode" upper-cases to SIMPLECODE and is accepted, but "simple code", with
  // its space, falls through to Unknown.
  if (upper == "SIMPLE_CODE" || upper == "SIMPLECODE") return IntentKind::SimpleCode;
  if (upper == "DEBUG") return IntentKind::Debug;
  if (upper == "ARCHITECTURE") return IntentKind::Architecture;
  if (upper == "EXPLORATION") return IntentKind::Exploration;
  if (upper == "REVIEW") return IntentKind::Review;
  if (upper == "META") return IntentKind::Meta;
  if (upper == "VISION") return IntentKind::Vision;
  return IntentKind::Unknown;
}

bool intent_name_in_list(const std::vector<std::string>& names, std::string_view intent_name) {
  // Names are not trimmed, so " debug" does not match DEBUG, and an empty list gives false.
  return std::any_of(names.begin(), names.end(),
                     [&](const std::string& name) { return text::equals_ignoring_ascii_case(name, intent_name); });
}

bool intent_in_list(const std::vector<std::string>& names, IntentKind intent) {
  return intent_name_in_list(names, intent_name(intent));
}

}  // namespace quorvane
