/*
 * Reads JSON tokens for the scanner: strings, escapes and surrogate pairs, literals, and numbers
 * sorted into unsigned, signed or float, plus the punctuation of arrays and objects. A string
 * without escapes is handed back as a view into the input. A string with escapes is decoded into
 * `scratch_`, which the next escaped string reuses. Each failure goes through fail_at, fail_data
 * or raise_held; fail_at and fail_data keep only the first failure and return false so callers can
 * return them directly. take_error later turns the kept offset into a line and column. With SSE2,
 * string bytes are checked 16 at a time, and a byte-by-byte loop handles the tail and builds
 * without SSE2.
 */
#include "platform/json/json_scanner.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/text/utf8.hpp"
#include "platform/text/decimal_float.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quorvane::json {
namespace {

using text::is_valid_utf8;

bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Returns -1 for any byte that is not a hex digit, which decode_hex_escape reports as an invalid
// escape.
int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Writes the UTF-8 form of `cp` at `out` and returns the number of bytes written (1 to 4).
std::size_t put_utf8(char* out, std::uint32_t cp) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  // Example: U+00E9 gives 0xC0 | (0xE9 >> 6) = 0xC3, then 0x80 | (0xE9 & 0x3F) = 0xA9.
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  // The only callers pass at most 0xFFFF or a surrogate-pair result, whose largest value is
  // 0x10000 + 0xFFFFF = 0x10FFFF, so four bytes always suffice.
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

#if defined(__SSE2__)
// Bit i set where byte i of `v` is '"', '\\' or a control byte.
inline unsigned special_mask(__m128i v) {
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i control_max = _mm_set1_epi8(0x1F);
  // The unsigned max equals 0x1F only for bytes 0x00 to 0x1F, so bytes of 0x80 and above are not
  // taken for control bytes, as a signed comparison would take them.
  const __m128i special =
      _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                   _mm_cmpeq_epi8(_mm_max_epu8(v, control_max), control_max));
  // The movemask takes the top bit of each byte lane, so bit i stands for byte i.
  return static_cast<unsigned>(_mm_movemask_epi8(special));
}
#endif

// Advances `pos` to the first '"', '\\' or control byte at or after it (or to `size`); sets
// `high` when a byte >= 0x80 was passed over.
inline std::size_t scan_string_run(const char* data, std::size_t pos, std::size_t size, bool& high) {
#if defined(__SSE2__)
  // Only whole 16-byte blocks are loaded; the loop below handles the rest, so no read goes past
  // `size`.
  while (pos + 16 <= size) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + pos));
    const unsigned stop = special_mask(v);
    // The top bit of each raw byte gives a bit for every byte of 0x80 or above.
    const unsigned upper = static_cast<unsigned>(_mm_movemask_epi8(v));
    if (stop != 0) {
      // n is the index of the first stop byte. Only the high bytes before it count, e.g. n = 3
      // keeps the mask 0b111.
      const unsigned n = static_cast<unsigned>(__builtin_ctz(stop));
      if (upper & ((1u << n) - 1u)) high = true;
      return pos + n;
    }
    if (upper != 0) high = true;
    pos += 16;
  }
#endif
  while (pos < size) {
    const unsigned char c = static_cast<unsigned char>(data[pos]);
    if (c == '"' || c == '\\' || c < 0x20) break;
    if (c >= 0x80) high = true;
    ++pos;
  }
  return pos;
}

}  // namespace

// Every enumerator returns above; the text after the switch covers any other value stored in an
// ErrorCode.
std::string_view error_code_text(ErrorCode code) {
  switch (code) {
    case ErrorCode::EofWhileParsingList: return "EOF while parsing a list";
    case ErrorCode::EofWhileParsingObject: return "EOF while parsing an object";
    case ErrorCode::EofWhileParsingString: return "EOF while parsing a string";
    case ErrorCode::EofWhileParsingValue: return "EOF while parsing a value";
    case ErrorCode::ExpectedColon: return "expected `:`";
    case ErrorCode::ExpectedListCommaOrEnd: return "expected `,` or `]`";
    case ErrorCode::ExpectedObjectCommaOrEnd: return "expected `,` or `}`";
    case ErrorCode::ExpectedSomeIdent: return "expected ident";
    case ErrorCode::ExpectedSomeValue: return "expected value";
    case ErrorCode::InvalidEscape: return "invalid escape";
    case ErrorCode::InvalidNumber: return "invalid number";
    case ErrorCode::NumberOutOfRange: return "number out of range";
    case ErrorCode::InvalidUnicodeCodePoint: return "invalid unicode code point";
    case ErrorCode::ControlCharacterWhileParsingString:
      return "control character (\\u0000-\\u001F) found while parsing a string";
    case ErrorCode::KeyMustBeAString: return "key must be a string";
    case ErrorCode::LoneLeadingSurrogateInHexEscape: return "lone leading surrogate in hex escape";
    case ErrorCode::TrailingComma: return "trailing comma";
    case ErrorCode::TrailingCharacters: return "trailing characters";
    case ErrorCode::UnexpectedEndOfHexEscape: return "unexpected end of hex escape";
    case ErrorCode::RecursionLimitExceeded: return "recursion limit exceeded";
  }
  return "invalid JSON";
}

// ---------------------------------------------------------------- failures

bool JsonScanner::fail_at(std::size_t offset, ErrorCode code) {
  // Only the first failure is kept. Returning false lets callers write `return fail_...`.
  if (failed_) return false;
  failed_ = true;
  positioned_ = true;
  error_offset_ = offset;
  // The four EOF codes give the Eof category; every other code is a syntax failure.
  switch (code) {
    case ErrorCode::EofWhileParsingList:
    case ErrorCode::EofWhileParsingObject:
    case ErrorCode::EofWhileParsingString:
    case ErrorCode::EofWhileParsingValue:
      category_ = ErrorCategory::Eof;
      break;
    default:
      category_ = ErrorCategory::Syntax;
  }
  error_message_ = std::string(error_code_text(code));
  // The path is copied now because path_ is popped while the reader unwinds.
  error_path_ = path_.text();
  return false;
}

// The cursor is just past the consumed byte, so as a column the offset is that byte's 1-based
// place on its line.
bool JsonScanner::fail_here(ErrorCode code) { return fail_at(pos_, code); }

// Points one byte past the unconsumed byte at the cursor, clamped to the input size. Example: a
// bad byte at offset 5 is reported at 6, its 1-based column.
bool JsonScanner::fail_peek(ErrorCode code) { return fail_at(std::min(size_, pos_ + 1), code); }

// No offset is stored; fix_position or take_error supplies one later.
bool JsonScanner::fail_data(std::string message) {
  if (failed_) return false;
  failed_ = true;
  positioned_ = false;
  category_ = ErrorCategory::Data;
  error_message_ = std::move(message);
  error_path_ = path_.text();
  return false;
}

// Gives an unpositioned data failure the cursor's current offset. Later calls leave it unchanged.
void JsonScanner::fix_position() {
  if (failed_ && !positioned_) {
    positioned_ = true;
    error_offset_ = pos_;
  }
}

// Skips the same four white-space bytes as peek_ws without moving the cursor.
std::size_t JsonScanner::after_white_space(std::size_t offset) const {
  while (offset < size_) {
    const char c = data_[offset];
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') break;
    ++offset;
  }
  return offset;
}

JsonScanner::HeldFailure JsonScanner::hold_failure(bool in_array) const {
  return HeldFailure{end_after_failure(in_array), in_array};
}

// Unlike fail_at, this overwrites whatever failure was recorded meanwhile. The key or index step
// is pushed only to form the path text and is popped again, so path_ is left as it was.
bool JsonScanner::raise_held(HeldFailure held, std::string message, std::string_view key, std::size_t index) {
  failed_ = true;
  positioned_ = true;
  category_ = ErrorCategory::Data;
  error_offset_ = held.offset;
  error_message_ = std::move(message);
  if (held.in_array) {
    path_.push_index(index);
  } else {
    path_.push_key(key, true);
  }
  error_path_ = path_.text();
  path_.pop();
  return false;
}

// Example: for "ab\ncd" with offset 4, the last newline before it is at 2, so the line starts at
// 3; line = 1 + 1 = 2 and column = 1. Columns count bytes, not characters.
JsonError JsonScanner::take_error() const {
  JsonError error;
  error.message = error_message_;
  error.category = category_;
  error.path = error_path_;
  // A failure never positioned takes the cursor's offset.
  const std::size_t offset = positioned_ ? error_offset_ : pos_;
  const std::string_view before(data_, offset);
  const std::size_t last_newline = before.rfind('\n');
  const std::size_t line_start = last_newline == std::string_view::npos ? 0 : last_newline + 1;
  error.line = 1 + static_cast<std::size_t>(std::count(data_, data_ + line_start, '\n'));
  error.column = offset - line_start;
  return error;
}

// ---------------------------------------------------------------- strings

// Called just after the opening quote. Exactly one of out/view is set.
bool JsonScanner::parse_str(std::string* out, std::string_view* view) {
  const std::size_t start = pos_;
  bool high = false;
  pos_ = scan_string_run(data_, pos_, size_, high);
  // No closing quote or escape was found before the end of the input.
  if (pos_ >= size_) return fail_here(ErrorCode::EofWhileParsingString);
  const unsigned char c = static_cast<unsigned char>(data_[pos_]);
  if (c == '"') {
    const std::string_view text(data_ + start, pos_ - start);
    ++pos_;
    // The UTF-8 check runs only when a byte of 0x80 or above was seen, since pure ASCII is always
    // valid.
    if (high && !is_valid_utf8(text)) return fail_here(ErrorCode::InvalidUnicodeCodePoint);
    // `out` receives a copy. A view points into the input, which outlives the scanner's buffer.
    if (out) {
      out->assign(text);
    } else {
      *view = text;
    }
    return true;
  }
  // The run scanned so far and its `high` flag are passed on, so those bytes are not looked at
  // again.
  if (c == '\\') return parse_escaped_str(start, high, out, view);
  // The control byte is consumed so fail_here points at it.
  ++pos_;
  return fail_here(ErrorCode::ControlCharacterWhileParsingString);
}

// The cursor is on the first backslash of the string that began at `start`. The text is decoded
// into `scratch_` through a raw cursor: a decoded string is never longer than its escaped form,
// so the buffer only ever needs room for the bytes passed over plus one block, and unescaped runs
// are copied a block at a time without looking at them twice.
bool JsonScanner::parse_escaped_str(std::size_t start, bool high, std::string* out, std::string_view* view) {
  constexpr std::size_t kRoom = 32;  // one 16-byte block or one escape, with slack
  std::size_t written = 0;
  // resize rather than reserve, because bytes are written through data() past size() otherwise.
  // Growth at least doubles.
  const auto reserve = [&](std::size_t more) {
    if (scratch_.size() < written + more) scratch_.resize(std::max(scratch_.size() * 2, written + more));
  };
  reserve(pos_ - start + kRoom);
  // Copies the unescaped prefix before the first backslash.
  std::memcpy(scratch_.data(), data_ + start, pos_ - start);
  written = pos_ - start;
  for (;;) {
    // On a backslash.
    ++pos_;
    // After the earlier reserve, `dst` has room for the up to four bytes an escape writes.
    if (!parse_escape(scratch_.data() + written, written)) return false;
    for (;;) {
      reserve(kRoom);
#if defined(__SSE2__)
      if (pos_ + 16 <= size_) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data_ + pos_));
        // All 16 bytes are stored even when a stop byte lies inside. Only the n before it are
        // counted; the rest are overwritten later, which kRoom leaves room for.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(scratch_.data() + written), v);
        const unsigned stop = special_mask(v);
        const unsigned upper = static_cast<unsigned>(_mm_movemask_epi8(v));
        if (stop == 0) {
          high |= upper != 0;
          pos_ += 16;
          written += 16;
          continue;
        }
        const unsigned n = static_cast<unsigned>(__builtin_ctz(stop));
        high |= (upper & ((1u << n) - 1u)) != 0;
        pos_ += n;
        written += n;
        break;
      }
#endif
      // Byte-by-byte path: the tail of the input, or every byte without SSE2.
      if (pos_ >= size_) return fail_here(ErrorCode::EofWhileParsingString);
      const unsigned char b = static_cast<unsigned char>(data_[pos_]);
      if (b == '"' || b == '\\' || b < 0x20) break;
      high |= b >= 0x80;
      scratch_[written++] = static_cast<char>(b);
      ++pos_;
    }
    // Every break above leaves pos_ below size_, so this read is in range.
    const unsigned char c = static_cast<unsigned char>(data_[pos_]);
    // Another escape: go round and decode it.
    if (c == '\\') continue;
    ++pos_;
    // Neither quote nor backslash, so a control byte, already consumed so the failure points at
    // it.
    if (c != '"') return fail_here(ErrorCode::ControlCharacterWhileParsingString);
    // A view into scratch_, valid only until the next escaped string reuses the buffer.
    const std::string_view text(scratch_.data(), written);
    if (high && !is_valid_utf8(text)) return fail_here(ErrorCode::InvalidUnicodeCodePoint);
    if (out) {
      out->assign(text);
    } else {
      *view = text;
    }
    return true;
  }
}

// Decodes the escape after a backslash to `dst`, which has room for four bytes.
bool JsonScanner::parse_escape(char* dst, std::size_t& written) {
  if (pos_ >= size_) return fail_here(ErrorCode::EofWhileParsingString);
  const char c = data_[pos_++];
  char byte;
  switch (c) {
    case '"': byte = '"'; break;
    case '\\': byte = '\\'; break;
    case '/': byte = '/'; break;
    case 'b': byte = '\b'; break;
    case 'f': byte = '\f'; break;
    case 'n': byte = '\n'; break;
    case 'r': byte = '\r'; break;
    case 't': byte = '\t'; break;
    case 'u': return parse_unicode_escape(dst, written);
    default: return fail_here(ErrorCode::InvalidEscape);
  }
  *dst = byte;
  ++written;
  return true;
}

bool JsonScanner::decode_hex_escape(std::uint16_t& out) {
  // With fewer than four bytes left, the cursor is moved to the end so the failure points at the
  // end of the input.
  if (size_ - pos_ < 4) {
    pos_ = size_;
    return fail_here(ErrorCode::EofWhileParsingString);
  }
  unsigned value = 0;
  for (int i = 0; i < 4; ++i) {
    const int digit = hex_value(static_cast<unsigned char>(data_[pos_++]));
    // The bad digit is consumed first, so the failure points at it.
    if (digit < 0) return fail_here(ErrorCode::InvalidEscape);
    value = (value << 4) | static_cast<unsigned>(digit);
  }
  out = static_cast<std::uint16_t>(value);
  return true;
}

bool JsonScanner::parse_unicode_escape(char* dst, std::size_t& written) {
  std::uint16_t first;
  if (!decode_hex_escape(first)) return false;
  // A value from DC00 to DFFF cannot begin a pair and fails here.
  if (first >= 0xDC00 && first <= 0xDFFF) {
    return fail_here(ErrorCode::LoneLeadingSurrogateInHexEscape);
  }
  // Not a surrogate: a code point below 0x10000 written directly as 1 to 3 bytes.
  if (first < 0xD800 || first > 0xDBFF) {
    written += put_utf8(dst, first);
    return true;
  }
  if (pos_ >= size_) return fail_here(ErrorCode::EofWhileParsingString);
  if (data_[pos_++] != '\\') return fail_here(ErrorCode::UnexpectedEndOfHexEscape);
  if (pos_ >= size_) return fail_here(ErrorCode::EofWhileParsingString);
  if (data_[pos_++] != 'u') return fail_here(ErrorCode::UnexpectedEndOfHexEscape);
  std::uint16_t second;
  if (!decode_hex_escape(second)) return false;
  if (second < 0xDC00 || second > 0xDFFF) {
    return fail_here(ErrorCode::LoneLeadingSurrogateInHexEscape);
  }
  const std::uint32_t cp =
      ((static_cast<std::uint32_t>(first) - 0xD800) << 10 | (static_cast<std::uint32_t>(second) - 0xDC00)) +
      0x10000;
  written += put_utf8(dst, cp);
  return true;
}

// Checks syntax without copying. The `high` flag is discarded, so no UTF-8 check is made.
bool JsonScanner::ignore_str() {
  for (;;) {
    bool high = false;
    pos_ = scan_string_run(data_, pos_, size_, high);
    if (pos_ >= size_) return fail_here(ErrorCode::EofWhileParsingString);
    const char c = data_[pos_];
    if (c == '"') {
      ++pos_;
      return true;
    }
    if (c == '\\') {
      ++pos_;
      if (!ignore_escape()) return false;
      continue;
    }
    return fail_here(ErrorCode::ControlCharacterWhileParsingString);
  }
}

bool JsonScanner::ignore_escape() {
  if (pos_ >= size_) return fail_here(ErrorCode::EofWhileParsingString);
  switch (data_[pos_++]) {
    case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
      return true;
    case 'u': {
      std::uint16_t ignored;
      // Only the four hex digits are checked; surrogate pairing is not.
      return decode_hex_escape(ignored);
    }
    default:
      return fail_here(ErrorCode::InvalidEscape);
  }
}

// ---------------------------------------------------------------- literals and numbers

bool JsonScanner::parse_ident(const char* rest) {
  // Running out of input gives an EOF failure; a wrong byte gives an ident failure pointing just
  // past it.
  for (; *rest; ++rest) {
    if (pos_ >= size_) return fail_here(ErrorCode::EofWhileParsingValue);
    if (data_[pos_++] != *rest) return fail_here(ErrorCode::ExpectedSomeIdent);
  }
  return true;
}

bool JsonScanner::read_number(Number& out) {
  // `start` includes any '-', so finish_float parses the whole text with its sign.
  const std::size_t start = pos_;
  if (pos_ < size_ && data_[pos_] == '-') {
    ++pos_;
    return parse_number_after_sign(false, start, out);
  }
  return parse_number_after_sign(true, start, out);
}

bool JsonScanner::parse_number_after_sign(bool positive, std::size_t start, Number& out) {
  if (pos_ >= size_) return fail_here(ErrorCode::EofWhileParsingValue);
  const char first = data_[pos_++];
  std::uint64_t significand = 0;
  bool is_float = false;
  if (first == '0') {
    // A leading zero followed by a digit, as in "01", fails at the second digit.
    if (pos_ < size_ && is_digit(data_[pos_])) return fail_peek(ErrorCode::InvalidNumber);
  } else if (first >= '1' && first <= '9') {
    significand = static_cast<std::uint64_t>(first - '0');
    while (pos_ < size_ && is_digit(data_[pos_])) {
      const auto digit = static_cast<std::uint64_t>(data_[pos_] - '0');
      // significand * 10 + digit fits only when significand <= (max - digit) / 10. Past that the
      // value stops growing but digits are still consumed, and finish_float reparses the full
      // text.
      if (!is_float && significand > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
        is_float = true;  // too long for u64: read as a float
      }
      if (!is_float) significand = significand * 10 + digit;
      ++pos_;
    }
  } else {
    return fail_here(ErrorCode::InvalidNumber);
  }

  if (pos_ < size_ && data_[pos_] == '.') {
    ++pos_;
    std::size_t digits = 0;
    while (pos_ < size_ && is_digit(data_[pos_])) {
      ++pos_;
      ++digits;
    }
    if (digits == 0) {
      // "1." fails, with the EOF code when the input ends right after the dot.
      return fail_peek(pos_ < size_ ? ErrorCode::InvalidNumber : ErrorCode::EofWhileParsingValue);
    }
    is_float = true;
  }
  if (pos_ < size_ && (data_[pos_] == 'e' || data_[pos_] == 'E')) {
    ++pos_;
    if (pos_ < size_ && (data_[pos_] == '+' || data_[pos_] == '-')) ++pos_;
    if (pos_ >= size_) return fail_here(ErrorCode::EofWhileParsingValue);
    // The exponent needs at least one digit after an optional sign.
    if (!is_digit(data_[pos_++])) return fail_here(ErrorCode::InvalidNumber);
    while (pos_ < size_ && is_digit(data_[pos_])) ++pos_;
    is_float = true;
  }
  if (is_float) return finish_float(start, out);

  if (positive) {
    out.kind = Number::Kind::Unsigned;
    out.u = significand;
    return true;
  }
  // Negates in unsigned arithmetic, then reinterprets. Examples: 5 gives -5; 2^63 gives INT64_MIN,
  // still Signed; 0 and 2^63 + 1 give a non-negative result and go to the branch below.
  const auto negated = static_cast<std::int64_t>(0ull - significand);
  if (negated >= 0) {
    // -0 and magnitudes beyond i64 are floats.
    out.kind = Number::Kind::Float;
    // For a significand of 0 this yields -0.0.
    out.f = -static_cast<double>(significand);
    return true;
  }
  out.kind = Number::Kind::Signed;
  out.i = negated;
  return true;
}

bool JsonScanner::finish_float(std::size_t start, Number& out) {
  const auto value = text::f64_from_decimal(std::string_view(data_ + start, pos_ - start));
  // The failure is placed at the end of the number's text.
  if (value.overflow) return fail_here(ErrorCode::NumberOutOfRange);
  out.kind = Number::Kind::Float;
  out.f = value.value;
  return true;
}

// Follows the same grammar as parse_number_after_sign but keeps no value. The EOF cases here
// report InvalidNumber rather than an EOF code.
bool JsonScanner::ignore_number() {
  // The sign, if any, is consumed.
  if (pos_ >= size_) return fail_here(ErrorCode::InvalidNumber);
  const char first = data_[pos_++];
  if (first == '0') {
    if (pos_ < size_ && is_digit(data_[pos_])) return fail_peek(ErrorCode::InvalidNumber);
  } else if (first >= '1' && first <= '9') {
    while (pos_ < size_ && is_digit(data_[pos_])) ++pos_;
  } else {
    return fail_here(ErrorCode::InvalidNumber);
  }
  if (pos_ < size_ && data_[pos_] == '.') {
    ++pos_;
    std::size_t digits = 0;
    while (pos_ < size_ && is_digit(data_[pos_])) {
      ++pos_;
      ++digits;
    }
    if (digits == 0) return fail_peek(ErrorCode::InvalidNumber);
  }
  if (pos_ < size_ && (data_[pos_] == 'e' || data_[pos_] == 'E')) {
    ++pos_;
    if (pos_ < size_ && (data_[pos_] == '+' || data_[pos_] == '-')) ++pos_;
    if (pos_ >= size_) return fail_here(ErrorCode::InvalidNumber);
    if (!is_digit(data_[pos_++])) return fail_here(ErrorCode::InvalidNumber);
    while (pos_ < size_ && is_digit(data_[pos_])) ++pos_;
  }
  return true;
}

// ---------------------------------------------------------------- punctuation of arrays and objects

bool JsonScanner::step_to_next(bool& first, bool& has, int close, ErrorCode missing_comma, ErrorCode eof, int& c) {
  // peek_ws leaves the cursor on the returned byte, so fail_peek below points at that byte.
  c = peek_ws();
  if (c == close) {
    has = false;
    return true;
  }
  // A comma is taken only after an earlier entry. Before the first entry, a comma falls into the
  // branch below like any other byte.
  if (c == ',' && !first) {
    advance();
    c = peek_ws();
  } else if (c >= 0) {
    if (!first) return fail_peek(missing_comma);
    first = false;
  } else {
    return fail_peek(eof);
  }
  has = true;
  return true;
}

bool JsonScanner::next_element(bool& first, bool& has) {
  int c = 0;
  if (!step_to_next(first, has, ']', ErrorCode::ExpectedListCommaOrEnd, ErrorCode::EofWhileParsingList, c)) return false;
  if (!has) return true;
  // Only a comma can lead here to the closing bracket, since a bracket seen first is handled in
  // step_to_next: "[1,]" fails at ']'.
  if (c == ']') return fail_peek(ErrorCode::TrailingComma);
  if (c < 0) return fail_peek(ErrorCode::EofWhileParsingValue);
  return true;
}

bool JsonScanner::next_key(bool& first, bool& has, std::string_view& key, bool& borrowed) {
  int c = 0;
  if (!step_to_next(first, has, '}', ErrorCode::ExpectedObjectCommaOrEnd, ErrorCode::EofWhileParsingObject, c))
    return false;
  if (!has) return true;
  if (c == '"') {
    advance();
    if (!parse_str(nullptr, &key)) return false;
    // Compares the pointer with the input's range, which tells a view into the input from one into
    // scratch_.
    borrowed = key.data() >= data_ && key.data() < data_ + size_;
    return true;
  }
  if (c == '}') return fail_peek(ErrorCode::TrailingComma);
  if (c < 0) return fail_peek(ErrorCode::EofWhileParsingValue);
  return fail_peek(ErrorCode::KeyMustBeAString);
}

bool JsonScanner::parse_colon() {
  const int c = peek_ws();
  if (c == ':') {
    advance();
    return true;
  }
  if (c < 0) return fail_peek(ErrorCode::EofWhileParsingObject);
  return fail_peek(ErrorCode::ExpectedColon);
}

bool JsonScanner::end_seq() {
  const int c = peek_ws();
  if (c == ']') {
    advance();
    return true;
  }
  if (c == ',') {
    advance();
    // A comma after the last expected element is a trailing comma if ']' follows, and trailing
    // characters otherwise.
    return fail_peek(peek_ws() == ']' ? ErrorCode::TrailingComma : ErrorCode::TrailingCharacters);
  }
  if (c < 0) return fail_peek(ErrorCode::EofWhileParsingList);
  return fail_peek(ErrorCode::TrailingCharacters);
}

bool JsonScanner::end_map() {
  const int c = peek_ws();
  if (c == '}') {
    advance();
    return true;
  }
  // Any comma here counts as a trailing comma, whatever follows it.
  if (c == ',') return fail_peek(ErrorCode::TrailingComma);
  if (c < 0) return fail_peek(ErrorCode::EofWhileParsingObject);
  return fail_peek(ErrorCode::TrailingCharacters);
}

// A closing byte right after the failed value counts as read. In an array, a comma and the white
// space after it are also passed.
std::size_t JsonScanner::end_after_failure(bool in_array) const {
  std::size_t offset = after_white_space(pos_);
  const int next = offset < size_ ? static_cast<unsigned char>(data_[offset]) : -1;
  if (next == (in_array ? ']' : '}')) return offset + 1;
  if (in_array && next == ',') return after_white_space(offset + 1);
  return offset;
}

void JsonScanner::end_seq_after_failure() { pos_ = end_after_failure(true); }

void JsonScanner::end_map_after_failure() { pos_ = end_after_failure(false); }

// Only white space may remain; any other byte fails at its own place.
bool JsonScanner::expect_end() {
  if (peek_ws() >= 0) return fail_peek(ErrorCode::TrailingCharacters);
  return true;
}

}  // namespace quorvane::json
