#include "platform/text/debug_quote.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <fmt/format.h>

namespace quorvane::text {
namespace {

bool needs_unicode_escape(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND)) return true;
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return true;
    case U_SPACE_SEPARATOR:
      return c != ' ';
    default:
      return false;
  }
}

// The escape of one character in the debug form.
void append_escape(std::string& out, UChar32 c) {
  switch (c) {
    case '\0': out += "\\0"; return;
    case '\t': out += "\\t"; return;
    case '\r': out += "\\r"; return;
    case '\n': out += "\\n"; return;
    default: fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<uint32_t>(c));
  }
}

}  // namespace

void append_debug_quoted(std::string& out, std::string_view utf8) {
  out.push_back('"');
  const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
  const auto length = static_cast<int32_t>(utf8.size());
  int32_t i = 0;
  while (i < length) {
    const uint8_t b = bytes[i];
    if (b >= 0x20 && b < 0x7F) {
      if (b == '"' || b == '\\') out.push_back('\\');
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) {
      out += "\xEF\xBF\xBD";  // ill-formed input is shown as the replacement character
    } else if (needs_unicode_escape(c)) {
      append_escape(out, c);
    } else {
      out.append(utf8.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
  }
  out.push_back('"');
}

void append_controls_escaped(std::string& out, std::string_view utf8) {
  // A byte scan, no decoding: in UTF-8 the C0 controls and DEL are single bytes and the C1
  // controls are 0xC2 followed by 0x80 to 0x9F, so no other character can be mistaken for one.
  std::size_t plain_from = 0;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    UChar32 control = -1;
    std::size_t width = 1;
    if ((b < 0x20 && b != '\t') || b == 0x7F) {
      control = b;
    } else if (b == 0xC2 && i + 1 < utf8.size()) {
      const auto next = static_cast<unsigned char>(utf8[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        control = next;
        width = 2;
      }
    }
    if (control < 0) continue;
    out.append(utf8.substr(plain_from, i - plain_from));
    append_escape(out, control);
    i += width - 1;
    plain_from = i + 1;
  }
  out.append(utf8.substr(plain_from));
}

std::string debug_quote(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size() + 2);
  append_debug_quoted(out, utf8);
  return out;
}

}  // namespace quorvane::text
