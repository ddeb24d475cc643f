#pragma once
// The debug form of a text: in double quotes; '"' and '\\' backslash-escaped; \n \r \t \0 as such;
// every other non-printable character (control, format, separator other than the blank, private
// use, unassigned, surrogate) and every combining mark that extends the character before it as
// \u{hex}, lower-case digits without leading zeros; everything else as its UTF-8 bytes.

#include <string>
#include <string_view>

namespace quorvane::text {

void append_debug_quoted(std::string& out, std::string_view utf8);
std::string debug_quote(std::string_view utf8);

// The text as it is, but for its control characters (C0 other than the tab, DEL, C1), which are
// written as in the debug form: \0, \r, \n and \u{hex}. For texts written on lines of their own (log
// lines), where a line break or a terminal control sequence must never pass, while everything
// else, quotes, backslashes and non-ASCII letters included, reads as before. Bytes that are not
// UTF-8 are left as they are.
void append_controls_escaped(std::string& out, std::string_view utf8);

}  // namespace quorvane::text
