/*
 * Builds and formats the two kinds of YAML error, a plain message with an optional position or a
 * syntax error from the parser. The accessors read whichever alternative the variant holds, and
 * display and debug render each one as a sentence or as a field-by-field dump.
 */
#include "platform/yaml/yaml_error.hpp"

#include <fmt/format.h>

#include "platform/text/debug_quote.hpp"

namespace quorvane::yaml {

YamlError YamlError::with_message(std::string message, std::optional<Mark> position) {
  return YamlError(Plain{std::move(message), position});
}

YamlError YamlError::syntax(SyntaxError error) { return YamlError(std::move(error)); }

const std::string& YamlError::message() const {
  // A syntax error keeps its text in problem, so it is checked first; otherwise the variant must
  // hold Plain.
  if (const auto* s = syntax_error()) return s->problem;
  return std::get<Plain>(detail_).message;
}

std::optional<Mark> YamlError::position() const {
  if (const auto* s = syntax_error()) return s->problem_mark;
  return std::get<Plain>(detail_).position;
}

std::string position_text(const Mark& mark) { return fmt::format("line {} column {}", mark.line, mark.column); }

std::string YamlError::display() const {
  if (const auto* s = syntax_error()) {
    std::string out = s->problem;
    if (s->problem_mark) out += " at " + position_text(*s->problem_mark);
    else if (s->problem_offset != 0) out += fmt::format(" at position {}", s->problem_offset);
    if (s->context) {
      out += ", " + *s->context;
      // The context position is added only when there is no problem mark or it names another
      // place, so the same line and column are not written twice.
      if (s->context_mark && (!s->problem_mark || s->context_mark->line != s->problem_mark->line ||
                              s->context_mark->column != s->problem_mark->column))
        out += " at " + position_text(*s->context_mark);
    }
    return out;
  }
  const auto& plain = std::get<Plain>(detail_);
  if (plain.position && !(plain.position->line == 1 && plain.position->column == 1))
    return plain.message + " at " + position_text(*plain.position);
  return plain.message;
}

std::string YamlError::debug() const {
  if (const auto* s = syntax_error()) {
    std::string out = fmt::format("Error {{ kind: {}, problem: {}", s->kind, text::debug_quote(s->problem));
    if (s->problem_mark) out += ", problem_position: " + position_text(*s->problem_mark);
    else out += fmt::format(", problem_offset: {}", s->problem_offset);
    if (s->context) out += ", context: " + text::debug_quote(*s->context);
    if (s->context_mark) out += ", context_position: " + position_text(*s->context_mark);
    return out + " }";
  }
  const auto& plain = std::get<Plain>(detail_);
  if (plain.position)
    return fmt::format("Error({}, line: {}, column: {})", text::debug_quote(plain.message), plain.position->line,
                       plain.position->column);
  return fmt::format("Error({})", text::debug_quote(plain.message));
}

}  // namespace quorvane::yaml
