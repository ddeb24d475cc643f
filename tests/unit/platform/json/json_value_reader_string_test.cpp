// Strings with escapes: the decoded text and the failure positions, with the escapes and the
// characters around them placed across the reader's 16-byte blocks.

#include "platform/json/json_value_reader.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quorvane::json {
namespace {

struct Outcome {
  bool ok = false;
  std::string text;
  std::string message;
  std::size_t column = 0;
};

// Reads one string from the document, either as a view or into an owned string, and on failure
// keeps the reader's message and column.
Outcome read_one(const std::string& document, bool as_view) {
  JsonValueReader reader(document);
  Outcome outcome;
  if (as_view) {
    std::string_view view;
    outcome.ok = reader.read_string_view(view);
    // The view is copied into an owned string so it can be compared after the reader has gone.
    outcome.text = view;
  } else {
    outcome.ok = reader.read_string(outcome.text);
  }
  if (!outcome.ok) {
    const JsonError error = reader.take_error();
    outcome.message = error.message;
    outcome.column = error.column;
  }
  return outcome;
}

// Each pair of pieces is read in both modes, with filler from 0 to 35 bytes placed before each
// piece. This moves every escape and raw multibyte sequence through each offset of the 16-byte
// blocks, across more than two block boundaries.
TEST(JsonReaderString, DecodesEscapesWhereverTheyFall) {
  struct Piece {
    std::string wire;
    std::string text;
  } pieces[] = {
      {"\\n", "\n"},           {"\\\"", "\""},         {"\\\\", "\\"},
      {"\\/", "/"},            {"\\b\\f\\r\\t", "\b\f\r\t"},
      {"\\u00e9", "\xC3\xA9"}, {"\\u4e2d", "\xE4\xB8\xAD"},
      {"\\ud83d\\ude80", "\xF0\x9F\x9A\x80"},        {"\\u0000", std::string(1, '\0')},
      {"\xC3\xA9", "\xC3\xA9"},  // raw UTF-8 next to an escape
  };
  for (std::size_t lead = 0; lead < 36; ++lead) {
    for (const auto& first : pieces) {
      for (const auto& second : pieces) {
        const std::string filler(lead, 'x');
        // The tail after the second piece ends the string past both escapes, so decoding must
        // resume correctly after each one.
        const std::string wire = "\"" + filler + first.wire + filler + second.wire + "tail\"";
        const std::string text = filler + first.text + filler + second.text + "tail";
        for (bool as_view : {false, true}) {
          const Outcome outcome = read_one(wire, as_view);
          ASSERT_TRUE(outcome.ok) << wire << ": " << outcome.message;
          ASSERT_EQ(outcome.text, text) << wire;
        }
      }
    }
  }
}

// Columns are 1-based positions of the offending byte; for an EOF they point at the last byte.
// With gap 0, before is 4 bytes: EOF gives column 4, and "\q" gives column 6, at the q. The last
// case's failure is reported at its closing quote, 24 columns past before.
TEST(JsonReaderString, FailuresAfterAnEscapeKeepTheirPosition) {
  for (std::size_t gap = 0; gap < 36; ++gap) {
    const std::string before = "\"a\\n" + std::string(gap, 'y');
    struct Case {
      std::string document;
      const char* message;
      std::size_t column;
    } cases[] = {
        {before, "EOF while parsing a string", before.size()},
        {before + "\\", "EOF while parsing a string", before.size() + 1},
        {before + "\x01\"", "control character (\\u0000-\\u001F) found while parsing a string", before.size() + 1},
        {before + "\\q\"", "invalid escape", before.size() + 2},
        {before + "\\u12xz\"", "invalid escape", before.size() + 5},
        {before + "\\udc00\"", "lone leading surrogate in hex escape", before.size() + 6},
        {before + "\xC3\"", "invalid unicode code point", before.size() + 2},
        {before + "\xED\xA0\x80" + std::string(20, 'z') + "\"", "invalid unicode code point", before.size() + 24},
    };
    for (const auto& c : cases) {
      for (bool as_view : {false, true}) {
        const Outcome outcome = read_one(c.document, as_view);
        ASSERT_FALSE(outcome.ok) << c.document;
        EXPECT_EQ(outcome.message, c.message) << c.document;
        EXPECT_EQ(outcome.column, c.column) << c.document;
      }
    }
  }
}

}  // namespace
}  // namespace quorvane::json
