#include "platform/text/utf8.hpp"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
#define QUORVANE_UTF8_SSSE3 1
#endif

namespace quorvane::text {
namespace {

bool is_valid_utf8_scalar(const unsigned char* p, const unsigned char* end) {
  while (p < end) {
    // ASCII runs eight bytes at a time.
    while (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      if (word & 0x8080808080808080ull) break;
      p += 8;
    }
    if (p >= end) break;
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    if (c >= 0xC2 && c <= 0xDF) {
      if (end - p < 2 || (p[1] & 0xC0) != 0x80) return false;
      p += 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      if (end - p < 3 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80) return false;
      if (c == 0xE0 && p[1] < 0xA0) return false;   // overlong
      if (c == 0xED && p[1] > 0x9F) return false;   // surrogate
      p += 3;
    } else if (c >= 0xF0 && c <= 0xF4) {
      if (end - p < 4 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80 || (p[3] & 0xC0) != 0x80) {
        return false;
      }
      if (c == 0xF0 && p[1] < 0x90) return false;   // overlong
      if (c == 0xF4 && p[1] > 0x8F) return false;   // above U+10FFFF
      p += 4;
    } else {
      return false;
    }
  }
  return true;
}

#if defined(QUORVANE_UTF8_SSSE3)

// Chat texts are mostly non-ASCII in some languages, and the byte-wise loop above then costs
// several cycles a byte. This is the table-lookup validation of Keiser and Lemire ("Validating
// UTF-8 in less than one instruction per byte", 2021): each byte is classified together with the
// byte before it through three 16-entry tables, whose AND is non-zero exactly where a two-byte
// rule is broken; lengths of three and four bytes are checked by whether the byte two or three
// places back was a lead that needs this continuation.
namespace lookup {

constexpr std::uint8_t kTooShort = 1 << 0;    // lead followed by a lead or ASCII
constexpr std::uint8_t kTooLong = 1 << 1;     // ASCII followed by a continuation
constexpr std::uint8_t kOverlong3 = 1 << 2;   // E0 80..9F
constexpr std::uint8_t kTooLarge = 1 << 3;    // F4 90..BF, F5..FF
constexpr std::uint8_t kSurrogate = 1 << 4;   // ED A0..BF
constexpr std::uint8_t kOverlong2 = 1 << 5;   // C0..C1
constexpr std::uint8_t kTooLarge1000 = 1 << 6;
constexpr std::uint8_t kOverlong4 = 1 << 6;   // F0 80..8F
constexpr std::uint8_t kTwoConts = 1 << 7;    // continuation after continuation
constexpr std::uint8_t kCarry = kTooShort | kTooLong | kTwoConts;

__attribute__((target("ssse3"))) inline __m128i table(std::uint8_t a0, std::uint8_t a1, std::uint8_t a2,
                                                      std::uint8_t a3, std::uint8_t a4, std::uint8_t a5,
                                                      std::uint8_t a6, std::uint8_t a7, std::uint8_t a8,
                                                      std::uint8_t a9, std::uint8_t a10, std::uint8_t a11,
                                                      std::uint8_t a12, std::uint8_t a13, std::uint8_t a14,
                                                      std::uint8_t a15) {
  return _mm_setr_epi8(static_cast<char>(a0), static_cast<char>(a1), static_cast<char>(a2),
                       static_cast<char>(a3), static_cast<char>(a4), static_cast<char>(a5),
                       static_cast<char>(a6), static_cast<char>(a7), static_cast<char>(a8),
                       static_cast<char>(a9), static_cast<char>(a10), static_cast<char>(a11),
                       static_cast<char>(a12), static_cast<char>(a13), static_cast<char>(a14),
                       static_cast<char>(a15));
}

__attribute__((target("ssse3"))) inline __m128i high_nibbles(__m128i v) {
  return _mm_and_si128(_mm_srli_epi16(v, 4), _mm_set1_epi8(0x0F));
}

struct Tables {
  __m128i byte1_high;
  __m128i byte1_low;
  __m128i byte2_high;
  __m128i incomplete_max;
};

__attribute__((target("ssse3"))) inline Tables make_tables() {
  constexpr std::uint8_t large = kTooLarge | kTooLarge1000;
  return Tables{
      table(kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong,  // 0___
            kTwoConts, kTwoConts, kTwoConts, kTwoConts,                                      // 10__
            kTooShort | kOverlong2,                                                          // 1100
            kTooShort,                                                                       // 1101
            kTooShort | kOverlong3 | kSurrogate,                                             // 1110
            kTooShort | kTooLarge | kTooLarge1000 | kOverlong4),                             // 1111
      table(kCarry | kOverlong3 | kOverlong2 | kOverlong4,  // ____0000
            kCarry | kOverlong2,                            // ____0001
            kCarry, kCarry,                                 // ____001_
            kCarry | kTooLarge,                             // ____0100
            kCarry | large, kCarry | large, kCarry | large, kCarry | large, kCarry | large,
            kCarry | large, kCarry | large, kCarry | large,
            kCarry | large | kSurrogate,  // ____1101
            kCarry | large, kCarry | large),
      table(kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,
            kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge1000 | kOverlong4,  // 1000
            kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge,                   // 1001
            kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,                   // 1010
            kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,                   // 1011
            kTooShort, kTooShort, kTooShort, kTooShort),
      // A chunk may not end inside a sequence: its last byte no lead, the one before it no lead
      // of three or four, the third-last no lead of four.
      table(0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0 - 1,
            0xE0 - 1, 0xC0 - 1),
  };
}

// Error bits of one 16-byte chunk, given the chunk before it.
__attribute__((target("ssse3"))) inline __m128i chunk_errors(const Tables& t, __m128i input, __m128i previous) {
  const __m128i prev1 = _mm_alignr_epi8(input, previous, 15);
  const __m128i special = _mm_and_si128(
      _mm_and_si128(_mm_shuffle_epi8(t.byte1_high, high_nibbles(prev1)),
                    _mm_shuffle_epi8(t.byte1_low, _mm_and_si128(prev1, _mm_set1_epi8(0x0F)))),
      _mm_shuffle_epi8(t.byte2_high, high_nibbles(input)));
  const __m128i prev2 = _mm_alignr_epi8(input, previous, 14);
  const __m128i prev3 = _mm_alignr_epi8(input, previous, 13);
  // Only 111_____ two back and 1111____ three back keep their top bit.
  const __m128i third = _mm_subs_epu8(prev2, _mm_set1_epi8(static_cast<char>(0xE0 - 0x80)));
  const __m128i fourth = _mm_subs_epu8(prev3, _mm_set1_epi8(static_cast<char>(0xF0 - 0x80)));
  const __m128i must_continue =
      _mm_and_si128(_mm_or_si128(third, fourth), _mm_set1_epi8(static_cast<char>(0x80)));
  return _mm_xor_si128(must_continue, special);
}

__attribute__((target("ssse3"))) bool is_valid(const unsigned char* p, std::size_t size) {
  const Tables t = make_tables();
  __m128i error = _mm_setzero_si128();
  __m128i previous = _mm_setzero_si128();
  __m128i previous_incomplete = _mm_setzero_si128();
  std::size_t i = 0;
  for (; i + 16 <= size; i += 16) {
    const __m128i input = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    if (_mm_movemask_epi8(input) == 0) {
      // An ASCII chunk is fine unless the chunk before it ended inside a sequence.
      error = _mm_or_si128(error, previous_incomplete);
    } else {
      error = _mm_or_si128(error, chunk_errors(t, input, previous));
      previous_incomplete = _mm_subs_epu8(input, t.incomplete_max);
    }
    previous = input;
  }
  // The rest padded with zeros (ASCII), which also ends any sequence left open.
  alignas(16) unsigned char tail[16] = {};
  std::memcpy(tail, p + i, size - i);
  const __m128i input = _mm_load_si128(reinterpret_cast<const __m128i*>(tail));
  error = _mm_or_si128(error, chunk_errors(t, input, previous));
  return _mm_movemask_epi8(_mm_cmpeq_epi8(error, _mm_setzero_si128())) == 0xFFFF;
}

}  // namespace lookup

bool has_ssse3() {
  static const bool supported = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") != 0;
  }();
  return supported;
}

#endif

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
#if defined(QUORVANE_UTF8_SSSE3)
  // Short texts (keys, names) are mostly ASCII and cheaper byte-wise.
  if (bytes.size() >= 32 && has_ssse3()) return lookup::is_valid(p, bytes.size());
#endif
  return is_valid_utf8_scalar(p, p + bytes.size());
}

}  // namespace quorvane::text
