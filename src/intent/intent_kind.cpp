/*
 * Maps each intent to the upper-case name that intent_from_name reads back to the same intent.
 */
#include "intent/intent_kind.hpp"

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
  // Only a value outside the nine enumerators, such as one cast from a raw byte, gets here.
  return "UNKNOWN";
}

}  // namespace quorvane
