#pragma once
// A failure of the JSON reader: its own text, the kind of failure, where it was noticed and the path
// of the element being read. Syntax and end-of-input failures are malformed JSON; data failures are
// values of the wrong kind or shape for what the caller asked to read.

#include <cstddef>
#include <string>

namespace quorvane::json {

enum class ErrorCategory { Syntax, Eof, Data };

struct JsonError {
  std::string message;  // the reader's text, without position or path
  ErrorCategory category = ErrorCategory::Syntax;
  // Line counted from 1; byte column within the line, 0 when nothing of the line was read.
  std::size_t line = 0;
  std::size_t column = 0;
  // Path of the failing element ("messages[0].role"); empty at the top level.
  std::string path;

  bool is_data() const { return category == ErrorCategory::Data; }
  // "{message} at line {line} column {column}".
  std::string display() const;
  // `Error("{message}", line: {line}, column: {column})`.
  std::string debug() const;
  // The path, ": ", then display(); the path part only when there is one.
  std::string display_with_path() const;
};

}  // namespace quorvane::json
