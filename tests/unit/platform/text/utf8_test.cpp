// UTF-8 well-formedness, checked where the vectorized path and the byte-wise path meet: sequences
// placed across every 16-byte block boundary and at the end of the text.

#include "platform/text/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quorvane::text {
namespace {

// Well-formed byte sequences as the Unicode standard tabulates them, one code point at a time.
bool reference_valid(const std::string& s) {
  // Reading each byte as unsigned makes bytes 0x80 and above compare as 128 to 255 rather than as
  // negative values.
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  // The bounds check comes first, so a sequence cut off by the end of the text fails instead of
  // reading past it.
  const auto in = [&](std::size_t k, unsigned lo, unsigned hi) { return k < s.size() && at(k) >= lo && at(k) <= hi; };
  for (std::size_t i = 0; i < s.size();) {
    const unsigned c = at(i);
    // Every second byte must be a continuation byte, 0x80 to 0xBF; four leads narrow this range
    // below.
    unsigned second_lo = 0x80, second_hi = 0xBF;
    std::size_t length;
    if (c < 0x80) {
      length = 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      // After E0 the second byte must be at least A0, which shuts out overlong three-byte forms;
      // after ED it may be at most 9F, which shuts out the surrogates.
      if (c == 0xE0) second_lo = 0xA0;
      if (c == 0xED) second_hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      // After F0 the second byte must be at least 90, against overlong forms; after F4 it may be
      // at most 8F, which caps the value at U+10FFFF.
      if (c == 0xF0) second_lo = 0x90;
      if (c == 0xF4) second_hi = 0x8F;
    } else {
      return false;
    }
    if (length > 1 && !in(i + 1, second_lo, second_hi)) return false;
    for (std::size_t k = 2; k < length; ++k) {
      if (!in(i + k, 0x80, 0xBF)) return false;
    }
    i += length;
  }
  return true;
}

TEST(Utf8Validation, NamedSequencesAtEveryBlockOffset) {
  struct Case {
    const char* name;
    std::string bytes;
    bool valid;
  } cases[] = {
      {"two-byte", "\xC3\xA9", true},
      {"three-byte", "\xE6\x9D\xB1", true},
      {"four-byte", "\xF0\x9F\x99\x82", true},
      {"largest code point", "\xF4\x8F\xBF\xBF", true},
      {"overlong two-byte", "\xC0\x80", false},
      {"overlong three-byte", "\xE0\x80\x80", false},
      {"overlong four-byte", "\xF0\x80\x80\x80", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false},
      {"F5 lead", "\xF5\x80\x80\x80", false},
      {"lone continuation", "\x80", false},
      {"truncated three-byte", "\xE6\x9D", false},
      {"truncated four-byte", "\xF0\x9F\x99", false},
      {"lead then ASCII", "\xC3" "a", false},
      {"extra continuation", "\xC3\xA9\xA9", false},
  };
  for (const auto& c : cases) {
    // With 0 to 39 bytes before it, the sequence starts at every offset of a 16-byte block, twice
    // over.
    for (std::size_t before = 0; before < 40; ++before) {
      for (std::size_t after : {0, 1, 17}) {
        const std::string text = std::string(before, 'a') + c.bytes + std::string(after, 'b');
        EXPECT_EQ(is_valid_utf8(text), c.valid) << c.name << " after " << before << " bytes, before " << after;
      }
    }
  }
}

TEST(Utf8Validation, AgreesWithTheTableOnEveryTwoBytePairAcrossABlockBoundary) {
  // The third bytes sit at range edges: 80 and BF bound a continuation, 8F/90 and 9F/A0 are the
  // narrowed limits, and C0, E0 and F0 are leads.
  const unsigned thirds[] = {0x00, 0x41, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xE0, 0xF0, 0xFF};
  // With 14 bytes before, the pair ends just before offset 16; with 15 and 31, it straddles the
  // boundary at 16 or 32.
  for (std::size_t before : {14, 15, 31}) {
    for (unsigned first = 0; first < 256; ++first) {
      for (unsigned second = 0; second < 256; ++second) {
        for (unsigned third : thirds) {
          std::string text(before, 'a');
          text += static_cast<char>(first);
          text += static_cast<char>(second);
          text += static_cast<char>(third);
          text += "\x80\x80";
          // The 20 ASCII bytes carry the text past the next block boundary in each placement.
          text += std::string(20, 'z');
          // ASSERT stops at the first disagreement among the 2,359,296 texts.
          ASSERT_EQ(is_valid_utf8(text), reference_valid(text))
              << std::hex << first << ' ' << second << ' ' << third << std::dec << " after " << before;
        }
      }
    }
  }
}

}  // namespace
}  // namespace quorvane::text
