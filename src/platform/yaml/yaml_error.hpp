#pragma once
// The error of reading a YAML text: either a message of our own, with the position where the
// reader stood when there is one, or a syntax error as the YAML parser reports it.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace quorvane::yaml {

// A place in the text; line and column count from 1, index is the parser's offset from 0.
struct Mark {
  std::size_t line = 1;
  std::size_t column = 1;
  std::size_t index = 0;

  bool operator==(const Mark&) const = default;
};

// A syntax error found by the parser (or an alias naming no anchor), in the parser's own words.
struct SyntaxError {
  static SyntaxError at(std::string kind, std::string problem, std::optional<Mark> mark) {
    SyntaxError error;
    error.kind = std::move(kind);
    error.problem = std::move(problem);
    error.problem_mark = mark;
    return error;
  }

  std::string kind;  // "READER", "SCANNER", "PARSER" or "COMPOSER"
  std::string problem;
  std::optional<Mark> problem_mark;  // absent when the parser gives only an offset
  std::size_t problem_offset = 0;
  std::optional<std::string> context;
  std::optional<Mark> context_mark;

  bool operator==(const SyntaxError&) const = default;
};

class YamlError {
 public:
  static YamlError with_message(std::string message, std::optional<Mark> position = std::nullopt);
  static YamlError syntax(SyntaxError error);

  bool is_syntax() const { return std::holds_alternative<SyntaxError>(detail_); }
  const SyntaxError* syntax_error() const { return std::get_if<SyntaxError>(&detail_); }
  // The message (for a syntax error: the problem text).
  const std::string& message() const;
  // Where the reader stood (for a syntax error: the problem's mark).
  std::optional<Mark> position() const;

  // "message at line L column C" (the position left out at line 1, column 1); a syntax error
  // shows its problem, position and context.
  std::string display() const;
  // Error("message", line: L, column: C), or the syntax error's fields.
  std::string debug() const;

  bool operator==(const YamlError&) const = default;

 private:
  struct Plain {
    std::string message;
    std::optional<Mark> position;
    bool operator==(const Plain&) const = default;
  };
  explicit YamlError(std::variant<Plain, SyntaxError> detail) : detail_(std::move(detail)) {}

  std::variant<Plain, SyntaxError> detail_;
};

// "line L column C".
std::string position_text(const Mark& mark);

}  // namespace quorvane::yaml
