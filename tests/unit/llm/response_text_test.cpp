/*
 * Checks decode_response_text, which turns a response body into UTF-8 text guided by its
 * Content-Type charset. Also checks status_text, which prints a status code followed by its reason
 * phrase.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "llm/response_text.hpp"

namespace quorvane {
namespace {

TEST(DecodeResponseText, CharsetTable) {
  struct Case {
    const char* name;
    std::string body;
    const char* content_type;
    std::string expected;
  };
  // Rows show that a byte order mark overrides the declared charset and is dropped. An unknown or
  // missing label means UTF-8, and quoted labels are read. Invalid UTF-8 sequences and an odd
  // trailing UTF-16 byte each turn into a replacement sequence.
  const std::vector<Case> cases = {
      {"no content type", "plain \xC3\xA9", "", "plain \xC3\xA9"},
      {"bad utf-8 replaced", "a\xFF" "b\xC3", "text/plain", "a\xEF\xBF\xBD" "b\xEF\xBF\xBD"},
      {"latin-1 label", "caf\xE9", "text/plain; charset=ISO-8859-1", "caf\xC3\xA9"},
      {"quoted label", "\x80", "text/plain;charset=\"windows-1252\"", "\xE2\x82\xAC"},
      {"utf-16le label", std::string("h\0i\0", 4), "application/json; charset=utf-16le", "hi"},
      {"unknown label is utf-8", "\xC3\xA9", "text/plain; charset=no-such-thing", "\xC3\xA9"},
      {"utf-8 bom dropped", "\xEF\xBB\xBFok", "text/plain; charset=iso-8859-1", "ok"},
      {"utf-16be bom wins", std::string("\xFE\xFF\0o\0k", 6), "text/plain; charset=utf-8", "ok"},
      {"utf-16le bom", std::string("\xFF\xFEo\0k\0", 6), "", "ok"},
      {"odd utf-16 tail", std::string("o\0k", 3), "text/plain; charset=utf-16", "o\xEF\xBF\xBD"},
      {"empty", "", "text/plain", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_response_text(c.body, c.content_type), c.expected);
  }
}

TEST(StatusText, ReasonPhrases) {
  // Codes with no known phrase, 0 among them, print "<unknown status code>" after the number.
  const std::pair<unsigned, const char*> cases[] = {
      {503, "503 Service Unavailable"}, {404, "404 Not Found"},   {418, "418 I'm a teapot"},
      {599, "599 <unknown status code>"}, {103, "103 Early Hints"}, {425, "425 Too Early"},
      {444, "444 <unknown status code>"}, {499, "499 <unknown status code>"},
      {511, "511 Network Authentication Required"}, {0, "0 <unknown status code>"},
  };
  for (const auto& [status, text] : cases) EXPECT_EQ(status_text(status), text);
}

}  // namespace
}  // namespace quorvane
