/*
 * Formats a `JsonError` as text. `display` gives the message and position, `debug` quotes the
 * message, and `display_with_path` puts the path in front when there is one.
 */
#include "platform/json/json_error.hpp"

#include <fmt/format.h>

#include "platform/text/debug_quote.hpp"

namespace quorvane::json {

std::string JsonError::display() const {
  return fmt::format("{} at line {} column {}", message, line, column);
}

std::string JsonError::debug() const {
  return fmt::format("Error({}, line: {}, column: {})", text::debug_quote(message), line, column);
}

std::string JsonError::display_with_path() const {
  if (path.empty()) return display();
  return fmt::format("{}: {}", path, display());
}

}  // namespace quorvane::json
