/*
 * Parses a media type into views of its type, subtype and optional suffix, and rejects any syntax
 * error with std::nullopt. parse scans the type token, then the subtype while remembering its last
 * '+', and hands everything after the first ';' to parameters_are_valid, which walks each
 * name=value pair without storing it.
 */
#include "platform/http/server/media_type.hpp"

namespace quorvane::http {

namespace {
bool is_token(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
    case '-': case '.': case '^': case '_': case '`': case '|': case '~':
      return true;
    default:
      return false;
  }
}

bool is_quoted_char(char c) {
  // Cast first so that bytes from 128 up count as above 31 rather than negative; tab and other
  // control bytes are refused.
  auto byte = static_cast<unsigned char>(c);
  return byte > 31 && byte != 127;
}

// Checks `;name=value` pairs from `pos` (just after the first ';') to the end.
bool parameters_are_valid(std::string_view s, std::size_t pos) {
  while (pos < s.size()) {
    // name, after at most leading blanks
    std::size_t start = pos;
    for (;;) {
      if (pos == s.size()) return false;  // no '='
      char c = s[pos];
      // Blanks before a name move its start along; '=' ends the name only after at least one token
      // character.
      if (c == ' ' && pos == start) {
        start = ++pos;
      } else if (c == '=' && pos > start) {
        start = ++pos;
        break;
      } else if (is_token(c)) {
        ++pos;
      } else {
        return false;
      }
    }
    // value: a token, or a quoted string followed by blanks
    bool quoted = false;
    for (;;) {
      if (pos == s.size()) {
        if (quoted) return false;  // unclosed quote
        return true;
      }
      char c = s[pos];
      if (quoted) {
        if (c == '"' && pos > start) {
          ++pos;
          break;
        }
        if (!is_quoted_char(c)) return false;
        ++pos;
      } else if (c == '"' && pos == start) {
        quoted = true;
        start = ++pos;
      } else if (is_token(c)) {
        ++pos;
      } else if (c == ';' && pos > start) {
        ++pos;
        // An unquoted value ends at its ';' and skips the check for blanks after a quoted value.
        goto next_parameter;
      } else {
        return false;
      }
    }
    // after a quoted value: blanks, then ';' or the end
    for (;;) {
      if (pos == s.size()) return true;
      char c = s[pos++];
      if (c == ';') break;
      if (c != ' ') return false;
    }
  next_parameter:;
  }
  return true;
}
}  // namespace

std::optional<MediaType> MediaType::parse(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size() && is_token(s[pos])) ++pos;
  // Rejects an empty type, and text with no '/' at all.
  if (pos == 0 || pos == s.size() || s[pos] != '/') return std::nullopt;
  const std::size_t slash = pos++;
  const std::size_t subtype_start = pos;
  std::optional<std::size_t> plus;
  for (; pos < s.size(); ++pos) {
    char c = s[pos];
    // Overwritten on each later '+', so "a+b+json" gives subtype "a+b" and suffix "json".
    if (c == '+' && pos > subtype_start) {
      plus = pos;
    } else if (c == ';' && pos > subtype_start) {
      break;
    } else if (!is_token(c)) {
      return std::nullopt;
    }
  }
  if (pos == subtype_start) return std::nullopt;
  const std::size_t subtype_end = pos;
  if (pos < s.size() && !parameters_are_valid(s, pos + 1)) return std::nullopt;

  MediaType media;
  media.type = s.substr(0, slash);
  const std::size_t bare_end = plus ? *plus : subtype_end;
  media.subtype = s.substr(subtype_start, bare_end - subtype_start);
  // For "application/ld+json" the subtype starts at 12, '+' is at 14 and the subtype ends at 19,
  // so the subtype is "ld" and the suffix is substr(15, 4), "json".
  if (plus) media.suffix = s.substr(*plus + 1, subtype_end - *plus - 1);
  return media;
}

}  // namespace quorvane::http
