#pragma once
// A pull reader over one JSON text held in memory. Callers ask for the value they expect next (a
// string, a u32, a record, a list, a dynamic value) and the reader either delivers it or records
// a failure: the first failure sticks, and every later call returns false. A failure carries the
// byte offset where it was noticed and the path of the element being read at that moment.
//
// What is read counts towards a nesting limit (127 open arrays and objects; the 128th fails). What
// is skipped (`skip_value`) is checked for syntax only, iteratively, with no depth limit.
//
// Not a general-purpose parser: it knows no schema of its own and builds nothing except the
// dynamic values it is asked for.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json_error.hpp"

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

// Keys and texts of a record that may come as an object or as an array of its values.
struct RecordShape {
  std::string_view expected;        // "struct ChatMessage": the wanted text of a wrong kind
  std::string_view array_expected;  // "struct ChatMessage with 5 elements": too short an array
  const std::string_view* keys;     // declaration order
  std::size_t key_count;            // at most 32
  std::uint32_t optional_mask;      // bit i: key i may be missing

  int find(std::string_view key) const {
    for (std::size_t i = 0; i < key_count; ++i) {
      if (keys[i] == key) return static_cast<int>(i);
    }
    return -1;
  }
};

// A JSON number as read: u64 for non-negative integers that fit, i64 for negative ones, double
// for everything else (fractions, exponents, -0, integers beyond both ranges).
struct Number {
  enum class Kind : std::uint8_t { Unsigned, Signed, Float } kind = Kind::Unsigned;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0.0;
};

class JsonReader {
 public:
  static constexpr int kDepthLimit = 128;

  explicit JsonReader(std::string_view input);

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

  // ---- failures
  bool failed() const { return failed_; }
  // A syntax failure at the current offset (the byte just consumed).
  bool fail_here(ErrorCode code);
  // A syntax failure about the byte at the current offset, not yet consumed.
  bool fail_peek(ErrorCode code);
  // A failure of the caller's rules. It is positioned later by the value that encloses it
  // (fix_position), which is where the reader stands once that value has been given up.
  bool fail_data(std::string message);
  // "invalid type: {found}, expected {expected}" about the value at the cursor; a scalar found
  // is consumed to describe it (and may fail with its own syntax failure instead).
  bool fail_invalid_type(std::string_view expected);
  void fix_position();
  // The failure with line, column and path filled in; only after a call returned false.
  JsonError take_error() const;

  // ---- path of the element being read
  void push_key(std::string_view key, bool borrowed_from_input);
  void push_index(std::size_t index);
  void push_unknown();
  void pop_step() { --path_len_; }

  // ---- nesting
  bool enter() {
    if (--remaining_depth_ == 0) return fail_peek(ErrorCode::RecursionLimitExceeded);
    return true;
  }
  void leave() { ++remaining_depth_; }

  // ---- values (each starts by skipping white space)
  bool read_string(std::string& out);
  // The view points into the input or into an internal buffer valid until the next read.
  bool read_string_view(std::string_view& out);
  bool read_bool(bool& out);
  bool read_u32(std::uint32_t& out);
  bool read_u64(std::uint64_t& out);
  // Any number, rounded to the nearest f32; beyond the f32 range an infinity of that sign.
  bool read_f32(float& out);
  // Consumes a null if one comes next.
  bool read_null_if_present(bool& was_null);
  // A dynamic value; nested arrays and objects count towards the nesting limit.
  bool read_value(nlohmann::json& out);
  // Reads a value as read_value does (same checks, same limit) but keeps nothing.
  bool scan_value();
  // Passes over a value checking its syntax only: no depth limit, no number range, no UTF-8 check.
  bool skip_value();
  bool parse_ident(const char* rest);
  bool read_number(Number& out);

  // ---- containers
  // Before an element of an array whose '[' was consumed: has=false at the closing bracket
  // (not consumed), otherwise the element is next.
  bool next_element(bool& first, bool& has);
  // Before a member of an object whose '{' was consumed: has=false at the closing brace (not
  // consumed), otherwise the key is read and the colon is next. `borrowed` tells whether the key
  // points into the input (true) or into the reader's buffer.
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

  // A record in object or array form. read_field(i) reads the value of key i (the cursor is on
  // it) and returns false on failure. Unknown keys are skipped; duplicate, missing and
  // too-few-values failures use the shape's texts; too many values are "trailing characters".
  template <class ReadField>
  bool read_record(const RecordShape& shape, ReadField&& read_field);

  // A list: read_element(i) reads element i.
  template <class ReadElement>
  bool read_seq(ReadElement&& read_element);

  // The object whose '{' is next: read_member(key) reads the value of each member in turn.
  template <class ReadMember>
  bool read_object(ReadMember&& read_member);
  // The array whose '[' is next: read_element(i) reads each element in turn.
  template <class ReadElement>
  bool read_array(ReadElement&& read_element);

 private:
  struct Step {
    enum class Kind : std::uint8_t { Key, Index, Unknown } kind = Kind::Unknown;
    std::size_t index = 0;
    // A key that lies in the input is borrowed; a decoded one is copied into `owned`. The view is
    // never pointed at `owned`: moving a short string (when `path_` grows) moves its characters.
    bool borrowed = false;
    std::string_view key;
    std::string owned;
    std::string_view name() const { return borrowed ? key : std::string_view(owned); }
  };

  bool fail_at(std::size_t offset, ErrorCode code);
  std::string path_text() const;
  bool parse_str(std::string* out, std::string_view* view);
  bool parse_escaped_str(std::size_t start, bool high, std::string* out, std::string_view* view);
  bool parse_escape(char* dst, std::size_t& written);
  bool parse_unicode_escape(char* dst, std::size_t& written);
  bool decode_hex_escape(std::uint16_t& out);
  bool ignore_str();
  bool ignore_escape();
  bool ignore_number();
  bool parse_number_after_sign(bool positive, std::size_t start, Number& out);
  bool finish_float(std::size_t start, Number& out);
  template <bool Build>
  bool any_value(nlohmann::json* out);
  bool found_text(std::string& found);

  template <class ReadField>
  bool read_record_members(const RecordShape& shape, ReadField& read_field);
  template <class ReadField>
  bool read_record_elements(const RecordShape& shape, ReadField& read_field);

  const char* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
  int remaining_depth_ = kDepthLimit;
  std::string scratch_;

  std::vector<Step> path_;
  std::size_t path_len_ = 0;

  bool failed_ = false;
  bool positioned_ = false;
  ErrorCategory category_ = ErrorCategory::Syntax;
  std::size_t error_offset_ = 0;
  std::string error_message_;
  std::string error_path_;
};

template <class ReadField>
bool JsonReader::read_record(const RecordShape& shape, ReadField&& read_field) {
  const int c = peek_ws();
  if (c < 0) return fail_peek(ErrorCode::EofWhileParsingValue);
  if (c == '{') {
    if (!enter()) return false;
    advance();
    const bool ok = read_record_members(shape, read_field);
    leave();
    if (ok) return end_map();
    if (!positioned_) {
      end_map_after_failure();
      fix_position();
    }
    return false;
  }
  if (c == '[') {
    if (!enter()) return false;
    advance();
    const bool ok = read_record_elements(shape, read_field);
    leave();
    if (ok) return end_seq();
    if (!positioned_) {
      end_seq_after_failure();
      fix_position();
    }
    return false;
  }
  return fail_invalid_type(shape.expected);
}

template <class ReadField>
bool JsonReader::read_record_members(const RecordShape& shape, ReadField& read_field) {
  std::uint32_t seen = 0;
  bool first = true;
  for (;;) {
    bool has = false;
    bool borrowed = false;
    std::string_view key;
    push_unknown();
    const bool key_ok = next_key(first, has, key, borrowed);
    pop_step();
    if (!key_ok) return false;
    if (!has) break;
    const int index = shape.find(key);
    bool ok;
    if (index >= 0) {
      const std::uint32_t bit = 1u << index;
      if (seen & bit) return fail_data("duplicate field `" + std::string(key) + "`");
      seen |= bit;
      // A missing colon is the object's failure: the key joins the path once its value begins.
      if (!parse_colon()) return false;
      push_key(key, borrowed);
      ok = read_field(index);
    } else {
      if (!parse_colon()) return false;
      push_key(key, borrowed);
      ok = skip_value();
    }
    pop_step();
    if (!ok) return false;
  }
  for (std::size_t i = 0; i < shape.key_count; ++i) {
    const std::uint32_t bit = 1u << i;
    if (!(seen & bit) && !(shape.optional_mask & bit)) {
      return fail_data("missing field `" + std::string(shape.keys[i]) + "`");
    }
  }
  return true;
}

template <class ReadField>
bool JsonReader::read_record_elements(const RecordShape& shape, ReadField& read_field) {
  bool first = true;
  for (std::size_t i = 0; i < shape.key_count; ++i) {
    bool has = false;
    if (!next_element(first, has)) return false;
    if (!has) {
      return fail_data("invalid length " + std::to_string(i) + ", expected " +
                       std::string(shape.array_expected));
    }
    push_index(i);
    const bool ok = read_field(static_cast<int>(i));
    pop_step();
    if (!ok) return false;
  }
  return true;
}

template <class ReadElement>
bool JsonReader::read_seq(ReadElement&& read_element) {
  const int c = peek_ws();
  if (c < 0) return fail_peek(ErrorCode::EofWhileParsingValue);
  if (c != '[') return fail_invalid_type("a sequence");
  return read_array(read_element);
}

template <class ReadMember>
bool JsonReader::read_object(ReadMember&& read_member) {
  if (!enter()) return false;
  advance();
  bool first = true;
  bool ok = true;
  for (;;) {
    bool has = false;
    bool borrowed = false;
    std::string_view key;
    push_unknown();
    ok = next_key(first, has, key, borrowed);
    pop_step();
    if (!ok || !has) break;
    ok = parse_colon();
    if (!ok) break;
    push_key(key, borrowed);
    ok = read_member(key);
    pop_step();
    if (!ok) break;
  }
  leave();
  if (ok) return end_map();
  if (!positioned_) {
    end_map_after_failure();
    fix_position();
  }
  return false;
}

template <class ReadElement>
bool JsonReader::read_array(ReadElement&& read_element) {
  if (!enter()) return false;
  advance();
  bool first = true;
  bool ok = true;
  for (std::size_t i = 0;; ++i) {
    bool has = false;
    if (!next_element(first, has)) {
      ok = false;
      break;
    }
    if (!has) break;
    push_index(i);
    ok = read_element(i);
    pop_step();
    if (!ok) break;
  }
  leave();
  if (ok) return end_seq();
  if (!positioned_) {
    end_seq_after_failure();
    fix_position();
  }
  return false;
}

}  // namespace quorvane::json
