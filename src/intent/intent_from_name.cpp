#include "intent/intent_from_name.hpp"

#include <string>

#include "platform/text/unicode_case.hpp"

namespace quorvane {

IntentKind intent_from_name(std::string_view name) {
  // The full Unicode mapping, not an ASCII one: the model may answer with letters such as the long s
  // or the dotless i, which upper-case to plain S and I.
  const std::string upper = text::to_upper(name);
  if (upper == "SHELL") return IntentKind::Shell;
  if (upper == "SIMPLE_CODE" || upper == "SIMPLECODE") return IntentKind::SimpleCode;
  if (upper == "DEBUG") return IntentKind::Debug;
  if (upper == "ARCHITECTURE") return IntentKind::Architecture;
  if (upper == "EXPLORATION") return IntentKind::Exploration;
  if (upper == "REVIEW") return IntentKind::Review;
  if (upper == "META") return IntentKind::Meta;
  if (upper == "VISION") return IntentKind::Vision;
  return IntentKind::Unknown;
}

}  // namespace quorvane
