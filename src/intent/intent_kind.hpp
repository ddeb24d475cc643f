#pragma once
// The nine kinds of request the classifiers tell apart. The upper-case name is what log lines
// show, what the routing lists are compared with and what the local model is asked to answer.

#include <fmt/format.h>

#include <cstdint>
#include <string_view>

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

}  // namespace quorvane

template <>
struct fmt::formatter<quorvane::IntentKind> : fmt::formatter<std::string_view> {
  template <typename FormatContext>
  auto format(quorvane::IntentKind intent, FormatContext& ctx) const {
    return fmt::formatter<std::string_view>::format(quorvane::intent_name(intent), ctx);
  }
};
