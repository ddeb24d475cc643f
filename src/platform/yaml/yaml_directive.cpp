/*
 * Checks whether a text opens with a %YAML directive naming a version other than 1.1 or 1.2,
 * reading the numbers by hand so no parser has to see the text first.
 */
#include "platform/yaml/yaml_directive.hpp"

#include <charconv>

#include "platform/yaml/yaml_lines.hpp"

namespace quorvane::yaml {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool accepted_directive(std::string_view line) {
  // Only lines starting with "%YAML" reach here, so the prefix is dropped unchecked; a blank must
  // follow, so "%YAML1.2" is refused.
  line.remove_prefix(5);  // "%YAML"
  if (line.empty() || !is_blank(line[0])) return false;
  while (!line.empty() && is_blank(line[0])) line.remove_prefix(1);
  unsigned major = 0, minor = 0;
  const char* end = line.data() + line.size();
  auto [dot, e1] = std::from_chars(line.data(), end, major);
  if (e1 != std::errc() || dot == end || *dot != '.') return false;
  auto [rest, e2] = std::from_chars(dot + 1, end, minor);
  if (e2 != std::errc()) return false;
  // After the minor number only blanks or a comment may follow: "1.2 # note" passes, "1.2.3" and
  // "1.2 x" fail.
  for (const char* p = rest; p != end; ++p) {
    if (*p == '#') break;
    if (!is_blank(*p)) return false;
  }
  return major == 1 && (minor == 1 || minor == 2);
}

}  // namespace

bool has_unaccepted_version_directive(std::string_view text) {
  const std::string_view line = first_content_line(text);
  return line.starts_with("%YAML") && !accepted_directive(line);
}

}  // namespace quorvane::yaml
