/*
 * Checks a media-type value with a small cursor. `parse` reads the type token, "/" and the subtype
 * token, then hands the cursor to `parameters_are_valid`, which must consume the rest of the text.
 * The result holds views into the input, so it is only usable while that text lives.
 */
#include "platform/http/service/media_type.hpp"

namespace quorvane::http {

namespace {

bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
    case '-': case '.': case '^': case '_': case '`': case '|': case '~':
      return true;
    default:
      return false;
  }
}

bool is_ows(char c) { return c == ' ' || c == '\t'; }

// Byte classes of a quoted-string; obs-text (bytes from 0x80) is allowed as the grammar does.
bool is_qdtext(unsigned char c) {
  // This leaves out '"' (0x22), backslash (0x5c) and DEL, and a backslash is handled as a
  // quoted-pair instead.
  return c == '\t' || c == ' ' || c == 0x21 || (c >= 0x23 && c <= 0x5b) || (c >= 0x5d && c != 0x7f);
}
bool is_quoted_pair_char(unsigned char c) { return c == '\t' || (c >= 0x20 && c != 0x7f); }

class Cursor {
 public:
  explicit Cursor(std::string_view s) : s_(s) {}

  bool at_end() const { return pos_ == s_.size(); }
  // The byte is returned as 0 to 255, so -1 can mark the end.
  int peek() const { return at_end() ? -1 : static_cast<unsigned char>(s_[pos_]); }
  bool take(char c) {
    if (at_end() || s_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  void skip_ows() {
    while (!at_end() && is_ows(s_[pos_])) ++pos_;
  }
  std::string_view token() {
    const std::size_t start = pos_;
    while (!at_end() && is_token_char(s_[pos_])) ++pos_;
    return s_.substr(start, pos_ - start);
  }
  bool quoted_string() {
    if (!take('"')) return false;
    while (!at_end()) {
      const auto c = static_cast<unsigned char>(s_[pos_++]);
      if (c == '"') return true;
      if (c == '\\') {
        // A backslash at the very end, or one before DEL or a control byte other than tab, fails
        // the string.
        if (at_end() || !is_quoted_pair_char(static_cast<unsigned char>(s_[pos_]))) return false;
        ++pos_;
      } else if (!is_qdtext(c)) {
        return false;
      }
    }
    return false;  // unclosed
  }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
};

// *( OWS ";" OWS [ parameter ] ) up to the end of the text.
bool parameters_are_valid(Cursor& in) {
  while (!in.at_end()) {
    in.skip_ows();
    if (!in.take(';')) return false;
    in.skip_ows();
    // A trailing ";" with nothing after it is accepted, so "text/plain;" parses.
    if (in.at_end()) return true;
    if (in.token().empty()) continue;  // an empty parameter: the next round wants ";"
    if (!in.take('=')) return false;
    // A value is either a quoted string or a non-empty token, so "a=" followed by nothing or by
    // ";" fails.
    const bool value_ok = in.peek() == '"' ? in.quoted_string() : !in.token().empty();
    if (!value_ok) return false;
  }
  return true;
}

}  // namespace

std::optional<MediaType> MediaType::parse(std::string_view s) {
  Cursor in(s);
  const std::string_view type = in.token();
  if (type.empty() || !in.take('/')) return std::nullopt;
  const std::string_view subtype = in.token();
  if (subtype.empty() || !parameters_are_valid(in)) return std::nullopt;

  MediaType media;
  media.type = type;
  media.subtype = subtype;
  const std::size_t plus = subtype.rfind('+');
  // `plus > 0` gives no suffix to a subtype starting with "+". For example, "ld+json" yields
  // "json" and "a+b+json" yields "json".
  if (plus != std::string_view::npos && plus > 0) media.suffix = subtype.substr(plus + 1);
  return media;
}

}  // namespace quorvane::http
