#pragma once
// Lines of a YAML text as the parser sees them: every line break it accepts (LF, CR, CRLF, NEL,
// LS, PS), and what makes a line blank or a comment (spaces and tabs, then nothing or "#"). Lets a
// check that looks at whole lines agree with the parser about where they begin and end.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::yaml {

// The length of the line break at `pos` (0 when there is none): 1 for LF and CR, 2 for CRLF and
// NEL, 3 for LS and PS.
std::size_t line_break_length(std::string_view text, std::size_t pos);

// Walks a text line by line; a line excludes its break. A leading byte order mark is not part of
// the first line.
class LineCursor {
 public:
  explicit LineCursor(std::string_view text);
  // The next line, false after the last one.
  bool next(std::string_view& line);
  // Offset of the last line given by next() from the start of the text.
  std::size_t line_offset() const { return line_start_; }
  // Number of the last line given by next(), from 1.
  std::size_t line_number() const { return line_number_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t line_start_ = 0;
  std::size_t line_number_ = 0;
  bool done_ = false;
};

// Only spaces and tabs, or spaces and tabs and then "#": a line that holds no content.
bool is_blank_or_comment(std::string_view line);

// The first line that is neither blank nor a comment (empty when there is none).
std::string_view first_content_line(std::string_view text);

// The lines (numbers from 1, ascending) that are blank or a comment and hold a tab before their
// "#": the tabs that YAML takes as separation white space.
std::vector<std::size_t> lines_with_blank_tabs(std::string_view text);

// A copy of the text in which those tabs of the given lines (ascending) are blanks. The copy has
// the same length and the same characters per line, so every position in it is the same.
std::string blank_tabs_as_blanks(std::string_view text, const std::vector<std::size_t>& lines);

}  // namespace quorvane::yaml
