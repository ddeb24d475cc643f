// ASCII folding touches A-Z only, and byte search sees bytes only: a non-ASCII letter or an
// ill-formed byte is never folded or decoded.

#include "platform/text/ascii.hpp"

#include <gtest/gtest.h>

#include <string>

#include "platform/text/byte_search.hpp"

namespace quorvane::text {
namespace {

TEST(AsciiCase, FoldsOnlyLatinCapitals) {
  EXPECT_EQ(ascii_lowered("Content-Type: @[`{ AZ az"), "content-type: @[`{ az az");
  // The bytes of "İ", "Ä" and a lone 0xC0 pass as they are.
  EXPECT_EQ(ascii_lowered("\xC4\xB0\xC3\x84\xC0X"), "\xC4\xB0\xC3\x84\xC0x");
  EXPECT_EQ(ascii_lowered(""), "");
}

TEST(AsciiCase, EqualityAndPrefix) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"Transfer-Encoding", "transfer-ENCODING", true},
      {"", "", true},
      {"true", "True ", false},
      {"@", "`", false},  // neighbours of 'A' and 'a' do not fold onto each other
      {"[", "{", false},
      {"\xC3\x84", "\xC3\xA4", false},  // Ä and ä differ: not ASCII
      {"i", "\xC4\xB0", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(equals_ignoring_ascii_case(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(equals_ignoring_ascii_case(c.b, c.a), c.equal) << c.b << " / " << c.a;
  }
  EXPECT_TRUE(starts_with_ignoring_ascii_case("HTTPS://host", "https://"));
  EXPECT_TRUE(starts_with_ignoring_ascii_case("http://", "http://"));
  EXPECT_FALSE(starts_with_ignoring_ascii_case("http:/", "http://"));
  EXPECT_FALSE(starts_with_ignoring_ascii_case("https://", "http://"));
}

TEST(ByteSearch, FindsRawBytes) {
  using namespace std::string_literals;
  EXPECT_TRUE(contains_bytes("", ""));
  EXPECT_TRUE(contains_bytes("abc", ""));
  EXPECT_FALSE(contains_bytes("", "a"));
  EXPECT_TRUE(contains_bytes("a/logo/b", "/logo/"));
  EXPECT_FALSE(contains_bytes("a/Logo/b", "/logo/"));  // no folding
  EXPECT_FALSE(contains_bytes("ab", "abc"));
  EXPECT_TRUE(contains_bytes("x\0y\xFFz"s, "\0y\xFF"s));  // a NUL byte does not end either text
}

}  // namespace
}  // namespace quorvane::text
