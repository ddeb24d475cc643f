#pragma once
// The cursor a reader of typed records works with: the values of an expected kind, dynamic values,
// lists, records in object or array form, unit enums, and the plain containers an untagged choice
// is matched in. It offers only what such a reader needs; the scanner's tokens, the path and the
// nesting count stay behind it.
//
// Not a schema: the reader of each record says, key by key, what to read.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/json/json_record_shape.hpp"
#include "platform/json/json_value_reader.hpp"

namespace quorvane::json {

class JsonRecordReader : private JsonValueReader {
 public:
  explicit JsonRecordReader(std::string_view input) : JsonValueReader(input) {}

  // The next byte after white space, or -1 at the end: lets a reader choose among a value's forms.
  int peek() { return peek_ws(); }

  using JsonValueReader::read_bool;
  using JsonValueReader::read_f32;
  using JsonValueReader::read_null_if_present;
  using JsonValueReader::read_number;
  using JsonValueReader::read_string;
  using JsonValueReader::read_string_view;
  using JsonValueReader::read_u32;
  using JsonValueReader::read_u64;
  using JsonValueReader::read_value;
  using JsonValueReader::scan_value;

  using JsonValueReader::read_array;
  using JsonValueReader::read_object;
  using JsonValueReader::read_seq;

  // A failure of the reader's own rules ("data did not match any variant ...").
  using JsonValueReader::fail_data;
  // The same, about the value just passed: positioned where the cursor stands.
  bool fail_data_here(std::string message) {
    fail_data(std::move(message));
    fix_position();
    return false;
  }
  // A failure of the reader's own rules about a field, which stands or not by what follows it in
  // its record: held while the record is read, raised (or not) once read_record has returned.
  using JsonValueReader::HeldFailure;
  using JsonValueReader::hold_failure;
  template <std::size_t N>
  bool raise_held(HeldFailure held, std::string message, const RecordShape<N>& shape, int field) {
    const auto index = static_cast<std::size_t>(field);
    return JsonValueReader::raise_held(held, std::move(message), shape.key(index), index);
  }
  // For a whole document: nothing but white space may follow.
  using JsonValueReader::expect_end;
  using JsonValueReader::take_error;

  // A record in object or array form. read_field(i) reads the value of key i (the cursor is on
  // it) and returns false on failure. Unknown keys are skipped; duplicate, missing and
  // too-few-values failures use the shape's texts; too many values are "trailing characters".
  template <std::size_t N, class ReadField>
  bool read_record(const RecordShape<N>& shape, ReadField&& read_field);

  // A unit enum: its variant's name as a string, or an object with one member named after the
  // variant whose value is null. `index` is the variant's place in the list.
  template <std::size_t N>
  bool read_unit_variant(const UnitVariants<N>& variants, std::size_t& index);

 private:
  template <std::size_t N, class ReadField>
  bool read_record_members(const RecordShape<N>& shape, ReadField& read_field);
  template <std::size_t N, class ReadField>
  bool read_record_elements(const RecordShape<N>& shape, ReadField& read_field);
  template <std::size_t N>
  bool read_variant_name(const UnitVariants<N>& variants, std::size_t& index);
};

template <std::size_t N, class ReadField>
bool JsonRecordReader::read_record(const RecordShape<N>& shape, ReadField&& read_field) {
  const int c = peek_ws();
  if (c < 0) return fail_peek(ErrorCode::EofWhileParsingValue);
  if (c == '{') return read_container<'{'>([&] { return read_record_members(shape, read_field); });
  if (c == '[') return read_container<'['>([&] { return read_record_elements(shape, read_field); });
  return fail_invalid_type(shape.expected());
}

template <std::size_t N, class ReadField>
bool JsonRecordReader::read_record_members(const RecordShape<N>& shape, ReadField& read_field) {
  std::uint32_t seen = 0;
  int index = -1;
  const auto check_key = [&](std::string_view key) {
    index = shape.find(key);
    if (index < 0) return true;
    const std::uint32_t bit = std::uint32_t{1} << index;
    if (seen & bit) return fail_data("duplicate field `" + std::string(key) + "`");
    seen |= bit;
    return true;
  };
  const auto read_member = [&](std::string_view) { return index >= 0 ? read_field(index) : skip_value(); };
  if (!read_members(check_key, read_member)) return false;
  const std::uint32_t missing = shape.required_mask() & ~seen;
  if (missing != 0) {
    return fail_data("missing field `" + std::string(shape.key(static_cast<std::size_t>(std::countr_zero(missing)))) +
                     "`");
  }
  return true;
}

template <std::size_t N, class ReadField>
bool JsonRecordReader::read_record_elements(const RecordShape<N>& shape, ReadField& read_field) {
  const auto read_element = [&](std::size_t i) { return read_field(static_cast<int>(i)); };
  std::size_t count = 0;
  if (!read_elements(read_element, shape.key_count(), count)) return false;
  if (count < shape.key_count()) {
    return fail_data("invalid length " + std::to_string(count) + ", expected " + std::string(shape.array_expected()));
  }
  return true;
}

template <std::size_t N>
bool JsonRecordReader::read_unit_variant(const UnitVariants<N>& variants, std::size_t& index) {
  const int c = peek_ws();
  if (c == '"') return read_variant_name(variants, index);
  if (c < 0) return fail_peek(ErrorCode::EofWhileParsingValue);
  if (c != '{') return fail_peek(ErrorCode::ExpectedSomeValue);
  if (!enter()) return false;
  advance();
  if (!read_variant_name(variants, index) || !parse_colon()) return false;
  push_key(variants.name(index), true);
  bool was_null = false;
  if (!read_null_if_present(was_null)) return false;
  if (!was_null) {
    if (peek_ws() < 0) return fail_peek(ErrorCode::EofWhileParsingValue);
    return fail_invalid_type("unit");
  }
  pop_step();
  leave();
  const int end = peek_ws();
  if (end == '}') {
    advance();
    return true;
  }
  return fail_here(end < 0 ? ErrorCode::EofWhileParsingObject : ErrorCode::ExpectedSomeValue);
}

template <std::size_t N>
bool JsonRecordReader::read_variant_name(const UnitVariants<N>& variants, std::size_t& index) {
  const int c = peek_ws();
  if (c < 0) return fail_peek(ErrorCode::EofWhileParsingValue);
  if (c != '"') return fail_invalid_type("variant identifier");
  std::string_view name;
  if (!read_string_view(name)) return false;
  const int found = variants.find(name);
  if (found >= 0) {
    index = static_cast<std::size_t>(found);
    return true;
  }
  fail_data("unknown variant `" + std::string(name) + "`, expected " + std::string(variants.expected()));
  fix_position();
  return false;
}

}  // namespace quorvane::json
