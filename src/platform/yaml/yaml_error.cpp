#include "platform/yaml/yaml_error.hpp"

#include <fmt/format.h>

namespace quorvane::yaml {

YamlError YamlError::with_message(std::string message, std::optional<Mark> position) {
  return YamlError(Plain{std::move(message), position});
}

YamlError YamlError::syntax(SyntaxError error) { return YamlError(std::move(error)); }

const std::string& YamlError::message() const {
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
    std::string out = fmt::format("Error {{ kind: {}, problem: {}", s->kind, quoted(s->problem));
    if (s->problem_mark) out += ", problem_position: " + position_text(*s->problem_mark);
    else out += fmt::format(", problem_offset: {}", s->problem_offset);
    if (s->context) out += ", context: " + quoted(*s->context);
    if (s->context_mark) out += ", context_position: " + position_text(*s->context_mark);
    return out + " }";
  }
  const auto& plain = std::get<Plain>(detail_);
  if (plain.position)
    return fmt::format("Error({}, line: {}, column: {})", quoted(plain.message), plain.position->line,
                       plain.position->column);
  return fmt::format("Error({})", quoted(plain.message));
}

std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) out += fmt::format("\\u{{{:x}}}", c);
        else out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

}  // namespace quorvane::yaml
