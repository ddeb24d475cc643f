// Full Unicode case mapping and the debug form of texts.

#include "platform/text/unicode_case.hpp"

#include <gtest/gtest.h>

#include "platform/text/debug_quote.hpp"

namespace quorvane::text {
namespace {

TEST(UnicodeCase, LowerCasingIsFullAndContextual) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"LS -LA /TMP 123!", "ls -la /tmp 123!"},
      {"\xc4\xb0", "i\xcc\x87"},                           // U+0130 becomes i + combining dot above
      {"\xce\x9f\xce\xa3", "\xce\xbf\xcf\x82"},             // ΟΣ: final sigma at the end of a word
      {"\xce\xa3\xce\x9f", "\xcf\x83\xce\xbf"},             // ΣΟ: small sigma at the start
      {"\xce\x9f\xce\xa3 \xce\x9f", "\xce\xbf\xcf\x82 \xce\xbf"},
      {"\xce\x9f\xce\xa3.\xce\x9f", "\xce\xbf\xcf\x83.\xce\xbf"},  // '.' is case-ignorable: not final
      {"\xc3\x89T\xc3\x89", "\xc3\xa9t\xc3\xa9"},
      {"I", "i"},                                           // root locale: no dotless i
  };
  for (const auto& c : cases) EXPECT_EQ(to_lower(c.in), c.out) << c.in;
}

TEST(UnicodeCase, UpperCasingIsFull) {
  EXPECT_EQ(to_upper("simple_code"), "SIMPLE_CODE");
  EXPECT_EQ(to_upper("stra\xc3\x9f" "e"), "STRASSE");        // ß becomes SS
  EXPECT_EQ(to_upper("\xef\xac\x81le"), "FILE");              // the fi ligature
  EXPECT_EQ(to_upper("\xc4\xb1"), "I");                       // dotless i
}

// ASCII text takes a shortcut past the case map; with one letter beyond ASCII added, the same bytes
// go through the full mapping, and the two must agree on every ASCII byte, NUL included.
TEST(UnicodeCase, AsciiMapsAsTheFullMappingDoes) {
  std::string ascii;
  for (int c = 0; c < 0x80; ++c) ascii.push_back(static_cast<char>(c));
  ascii += "Sigma IS ONE WORD";
  const std::string lowered = to_lower(ascii + "\xc3\x89");  // É becomes é
  const std::string uppered = to_upper(ascii + "\xc3\xa9");  // é becomes É
  EXPECT_EQ(to_lower(ascii) + "\xc3\xa9", lowered);
  EXPECT_EQ(to_upper(ascii) + "\xc3\x89", uppered);
}

TEST(DebugQuote, EscapesQuotesControlsAndInvisibleCharacters) {
  struct Case {
    std::string in;
    const char* out;
  } cases[] = {
      {"plain text", "\"plain text\""},
      {"a\"b\\c\nd\re\tf", R"("a\"b\\c\nd\re\tf")"},
      {std::string("nul\0x", 5), R"("nul\0x")"},
      {"\x01\x1b\x7f", R"("\u{1}\u{1b}\u{7f}")"},
      {"a\xc2\x85" "b\xc2\x80\xc2\x9f", R"("a\u{85}b\u{80}\u{9f}")"},  // C1 controls
      {"caf\xc3\xa9 \xe2\x86\x92 \xe6\x97\xa5", "\"caf\xc3\xa9 \xe2\x86\x92 \xe6\x97\xa5\""},  // printed as is
      {"e\xcc\x81", R"("e\u{301}")"},                   // combining acute accent
      {"\xc2\xa0|\xc2\xad|\xe2\x80\xa8", R"("\u{a0}|\u{ad}|\u{2028}")"},  // no-break space, soft hyphen, line separator
      {"\xee\x80\x80", R"("\u{e000}")"},                // private use
      {"'", "\"'\""},
  };
  for (const auto& c : cases) EXPECT_EQ(debug_quote(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace quorvane::text
