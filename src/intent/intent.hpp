#pragma once
// The nine kinds of request the classifiers tell apart, their names, and what a classifier says
// about a request. The upper-case name is what log lines show, what the routing lists are
// compared with and what the local model is asked to answer.

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

enum class IntentKind : std::uint8_t {
  Shell = 0,
  SimpleCode = 1,
  Debug = 2,
  Architecture = 3,
  Exploration = 4,
  Review = 5,
  Meta = 6,
  Vision = 7,
  Unknown = 8,
};

// "SHELL", "SIMPLE_CODE", ..., "UNKNOWN".
std::string_view intent_name(IntentKind intent);

// Full Unicode upper-casing, then an exact match against the intent names (SIMPLECODE is accepted
// for SIMPLE_CODE); anything else is Unknown.
IntentKind intent_from_name(std::string_view name);

// Whether `intent_name` (an upper-case intent name) is on a configured list, ASCII letters compared
// without case and nothing trimmed.
bool intent_name_in_list(const std::vector<std::string>& names, std::string_view intent_name);

// Whether the intent's upper-case name is on the list, by intent_name_in_list.
bool intent_in_list(const std::vector<std::string>& names, IntentKind intent);

// What either classifier says about a request. Plain data, owned by whoever asked.
struct IntentClassification {
  IntentKind intent = IntentKind::Unknown;
  // Used as given: the local model's value is not clamped to 0..1 and may be NaN.
  float confidence = 0.0f;
  std::string reasoning;
  // Only the local model supplies one.
  std::optional<std::string> sub_intent;

  bool operator==(const IntentClassification&) const = default;
};

// Formats the intents and the routes by their display names, width and alignment included.
template <class Enum, std::string_view (*display_name)(Enum)>
struct DisplayNameFormatter : fmt::formatter<std::string_view> {
  template <typename FormatContext>
  auto format(Enum value, FormatContext& ctx) const {
    return fmt::formatter<std::string_view>::format(display_name(value), ctx);
  }
};

}  // namespace quorvane

template <>
struct fmt::formatter<quorvane::IntentKind>
    : quorvane::DisplayNameFormatter<quorvane::IntentKind, quorvane::intent_name> {};
