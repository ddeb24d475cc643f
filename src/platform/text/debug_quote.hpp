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

}  // namespace quorvane::text
