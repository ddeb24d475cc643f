#pragma once
// The event filter: which (level, target) pairs pass. Built from a text of comma-separated
// directives; an event passes when the most specific directive whose target prefixes the event's
// target allows its level. No matching directive means the event does not pass.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/log/log.hpp"

namespace quorvane::log {

class Filter {
 public:
  // One directive. `max_level` 0 means off, 1 to 5 are error to trace.
  struct Directive {
    std::optional<std::string> target;  // absent: applies to every target
    std::optional<std::string> span;    // "[...]" part; events outside such a span never match
    int max_level = 5;
  };

  // Parses a filter text; std::nullopt when any directive does not parse.
  static std::optional<Filter> parse(std::string_view text);
  // What start-up installs: the parsed text, or "info" when it does not parse.
  static Filter parse_or_info(std::string_view text);

  bool enabled(Level level, std::string_view target) const;
  // The most verbose level any directive lets through (0 when none does).
  int max_level() const;

  const std::vector<Directive>& directives() const { return directives_; }

 private:
  std::vector<Directive> directives_;
};

}  // namespace quorvane::log
