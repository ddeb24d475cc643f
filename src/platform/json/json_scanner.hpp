#pragma once
// The lowest layer of the JSON reader: a cursor over one text held in memory that turns bytes into
// tokens (white space, punctuation, strings, numbers, literals) and records the first failure with
// its byte offset and the path of the element being read. The first failure sticks: every later
// call returns false.
//
// It knows how an array or an object is punctuated, not what to do with its contents; reading
// values of an expected kind and walking containers is the value reader's (json_value_reader.hpp).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/json/json_error.hpp"
#include "platform/json/json_path.hpp"

namespace quorvane::json {

enum class ErrorCode : std::uint8_t {
  EofWhileParsingList,
  EofWhileParsingObject,
  EofWhileParsingString,
  EofWhileParsingValue,
  ExpectedColon,
  ExpectedListCommaOrEnd,
  ExpectedObjectCommaOrEnd,
  ExpectedSomeIdent,
  ExpectedSomeValue,
  InvalidEscape,
  InvalidNumber,
  NumberOutOfRange,
  InvalidUnicodeCodePoint,
  ControlCharacterWhileParsingString,
  KeyMustBeAString,
  LoneLeadingSurrogateInHexEscape,
  TrailingComma,
  TrailingCharacters,
  UnexpectedEndOfHexEscape,
  RecursionLimitExceeded,
};

// The reader's own text for a syntax failure ("EOF while parsing a value", ...).
std::string_view error_code_text(ErrorCode code);

// A JSON number as read: u64 for non-negative integers that fit, i64 for negative ones, double
// for everything else (fractions, exponents, -0, integers beyond both ranges).
struct Number {
  enum class Kind : std::uint8_t { Unsigned, Signed, Float } kind = Kind::Unsigned;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0.0;
};

// Whether a number begins with byte `c`.
inline bool starts_number(int c) { return c == '-' || (c >= '0' && c <= '9'); }

class JsonScanner {
 public:
  // 127 arrays and objects may be open at once; the 128th fails.
  static constexpr int kDepthLimit = 128;

  explicit JsonScanner(std::string_view input) : data_(input.data()), size_(input.size()) {}

  // ---- cursor
  // Skips white space and returns the next byte, or -1 at the end of the input.
  int peek_ws() {
    while (pos_ < size_) {
      const unsigned char c = static_cast<unsigned char>(data_[pos_]);
      if (c > ' ' || !(c == ' ' || c == '\n' || c == '\t' || c == '\r')) return c;
      ++pos_;
    }
    return -1;
  }
  void advance() { ++pos_; }
  std::size_t offset() const { return pos_; }
  // The input from `start` up to the cursor.
  std::string_view since(std::size_t start) const { return {data_ + start, pos_ - start}; }

  // ---- failures
  bool failed() const { return failed_; }
  // A syntax failure at the current offset (the byte just consumed).
  bool fail_here(ErrorCode code);
  // A syntax failure about the byte at the current offset, not yet consumed.
  bool fail_peek(ErrorCode code);
  // A failure of the caller's rules. It is positioned later by the value that encloses it
  // (fix_position), which is where the reader stands once that value has been given up.
  bool fail_data(std::string message);
  void fix_position();
  // A failure of the caller's rules about the value just read inside an array (`in_array`) or an
  // object, only noted so that reading can go on and decide later whether it stands. What is kept is
  // the position the enclosing container would give it if it were raised now; the cursor does not
  // move.
  struct HeldFailure {
    std::size_t offset = 0;
    bool in_array = false;
  };
  HeldFailure hold_failure(bool in_array) const;
  // Once that container has been left: raises the held failure about its member `key` (object; a
  // static text) or element `index` (array), in place of any failure recorded after it was noted.
  bool raise_held(HeldFailure held, std::string message, std::string_view key, std::size_t index);
  // Whether the failure has its position already (syntax failures always do).
  bool failure_positioned() const { return positioned_; }
  // The failure with line, column and path filled in; only after a call returned false.
  JsonError take_error() const;

  // ---- path of the element being read
  void push_key(std::string_view key, bool borrowed_from_input) { path_.push_key(key, borrowed_from_input); }
  void push_index(std::size_t index) { path_.push_index(index); }
  void push_unknown() { path_.push_unknown(); }
  void pop_step() { path_.pop(); }

  // ---- nesting of the arrays and objects being read
  bool enter() {
    if (--remaining_depth_ == 0) return fail_peek(ErrorCode::RecursionLimitExceeded);
    return true;
  }
  void leave() { ++remaining_depth_; }

  // ---- tokens
  // A string whose opening quote was consumed, decoded and checked for UTF-8. Exactly one of
  // out/view is set; the view points into the input or into a buffer valid until the next string.
  bool parse_str(std::string* out, std::string_view* view);
  // The same, checking its syntax only (escapes, control bytes; no UTF-8 check).
  bool ignore_str();
  // The rest of a literal whose first byte was consumed ("ull" after 'n').
  bool parse_ident(const char* rest);
  // The number at the cursor.
  bool read_number(Number& out);
  // The number whose sign, if any, was consumed, checking its syntax only (no range).
  bool ignore_number();

  // ---- punctuation of arrays and objects
  // Before an element of an array whose '[' was consumed: has=false at the closing bracket
  // (not consumed), otherwise the element is next.
  bool next_element(bool& first, bool& has);
  // Before a member of an object whose '{' was consumed: has=false at the closing brace (not
  // consumed), otherwise the key is read and the colon is next. `borrowed` tells whether the key
  // points into the input (true) or into the scanner's buffer.
  bool next_key(bool& first, bool& has, std::string_view& key, bool& borrowed);
  bool parse_colon();
  // After the last element or member was read successfully.
  bool end_seq();
  bool end_map();
  // After a failure inside the array or object: passes its end the way the failure's position
  // is defined (a closing bracket or brace right after it counts as read).
  void end_seq_after_failure();
  void end_map_after_failure();
  // Nothing but white space may follow.
  bool expect_end();

 private:
  // The step next_element and next_key share: the closing byte `close` (has=false), a comma after
  // an earlier entry, or nothing before the first; `c` is then the byte the entry starts with.
  bool step_to_next(bool& first, bool& has, int close, ErrorCode missing_comma, ErrorCode eof, int& c);
  bool fail_at(std::size_t offset, ErrorCode code);
  std::size_t after_white_space(std::size_t offset) const;
  // Where the end_*_after_failure steps leave the cursor.
  std::size_t end_after_failure(bool in_array) const;
  bool parse_escaped_str(std::size_t start, bool high, std::string* out, std::string_view* view);
  bool parse_escape(char* dst, std::size_t& written);
  bool parse_unicode_escape(char* dst, std::size_t& written);
  bool decode_hex_escape(std::uint16_t& out);
  bool ignore_escape();
  bool parse_number_after_sign(bool positive, std::size_t start, Number& out);
  bool finish_float(std::size_t start, Number& out);

  const char* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
  int remaining_depth_ = kDepthLimit;
  std::string scratch_;

  JsonPath path_;

  bool failed_ = false;
  bool positioned_ = false;
  ErrorCategory category_ = ErrorCategory::Syntax;
  std::size_t error_offset_ = 0;
  std::string error_message_;
  std::string error_path_;
};

}  // namespace quorvane::json
