/*
 * Splits a YAML text into lines at the same breaks the parser accepts, then uses that split to
 * find blank or comment lines whose leading white space holds tabs and to turn those tabs into
 * blanks in a copy. LineCursor is the only walker. line_break_length decides where each line ends,
 * and the other functions read line_number or line_offset right after each next() call. This is
 * why the numbers lines_with_blank_tabs returns are the ones blank_tabs_as_blanks expects.
 */
#include "platform/yaml/yaml_lines.hpp"

#include <algorithm>

namespace quorvane::yaml {

std::size_t line_break_length(std::string_view t, std::size_t pos) {
  if (pos >= t.size()) return 0;
  switch (t[pos]) {
    case '\n': return 1;
    // A CR directly followed by LF is one two-byte break, so "a\r\nb" gives two lines, not an
    // empty line between them.
    case '\r': return pos + 1 < t.size() && t[pos + 1] == '\n' ? 2 : 1;
    // A lead byte without the rest of its sequence is ordinary text: the 0 tells the caller to
    // keep scanning.
    case '\xC2': return pos + 1 < t.size() && t[pos + 1] == '\x85' ? 2 : 0;
    case '\xE2':
      return pos + 2 < t.size() && t[pos + 1] == '\x80' && (t[pos + 2] == '\xA8' || t[pos + 2] == '\xA9') ? 3 : 0;
    default: return 0;
  }
}

LineCursor::LineCursor(std::string_view text) : text_(text) {
  // Skipping the mark here keeps every offset counted from the start of the unskipped text, so
  // line_offset indexes the original bytes.
  if (text_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
}

bool LineCursor::next(std::string_view& line) {
  if (done_) return false;
  line_start_ = pos_;
  ++line_number_;
  for (std::size_t i = pos_; i < text_.size(); ++i) {
    // Only these three bytes begin a break; everything else moves on at once.
    const char c = text_[i];
    if (c != '\n' && c != '\r' && c != '\xC2' && c != '\xE2') continue;
    if (const std::size_t length = line_break_length(text_, i)) {
      line = text_.substr(pos_, i - pos_);
      pos_ = i + length;
      return true;
    }
  }
  // The last line has no break and is returned even when empty: "a\n" gives "a" and then "", and
  // an empty text gives one empty line.
  line = text_.substr(pos_);
  pos_ = text_.size();
  done_ = true;
  return true;
}

bool is_blank_or_comment(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  // A line of only white space, an empty one included, counts as blank.
  return i == line.size() || line[i] == '#';
}

std::string_view first_content_line(std::string_view text) {
  LineCursor lines(text);
  std::string_view line;
  while (lines.next(line)) {
    if (!is_blank_or_comment(line)) return line;
  }
  return {};
}

namespace {

// The part of a blank or comment line before its "#".
std::string_view leading_white(std::string_view line) { return line.substr(0, std::min(line.find('#'), line.size())); }

}  // namespace

std::vector<std::size_t> lines_with_blank_tabs(std::string_view text) {
  std::vector<std::size_t> out;
  LineCursor lines(text);
  std::string_view line;
  while (lines.next(line)) {
    if (is_blank_or_comment(line) && leading_white(line).find('\t') != std::string_view::npos)
      out.push_back(lines.line_number());
  }
  return out;
}

std::string blank_tabs_as_blanks(std::string_view text, const std::vector<std::size_t>& wanted) {
  std::string out(text);
  LineCursor lines(text);
  std::string_view line;
  auto next = wanted.begin();
  while (next != wanted.end() && lines.next(line)) {
    // Unlisted lines are skipped. The walk ends once every wanted number is passed, and numbers
    // beyond the last line are ignored.
    if (lines.line_number() != *next) continue;
    ++next;
    const std::string_view white = leading_white(line);
    for (std::size_t i = 0; i < white.size(); ++i) {
      // The copy holds the same bytes as the text, and the white space is a prefix of the line, so
      // line_offset() + i is the very tab being replaced.
      if (white[i] == '\t') out[lines.line_offset() + i] = ' ';
    }
  }
  return out;
}

}  // namespace quorvane::yaml
