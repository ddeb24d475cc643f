#pragma once
// Values on top of the scanner: a scalar of the kind the caller expects (with the "invalid type"
// text when another comes), a dynamic value of any kind, a value skipped over, and the one loop
// over an array's elements and the one loop over an object's members that every container reader
// uses.
//
// What is read counts towards the nesting limit; what is skipped (`skip_value`) is checked for
// syntax only, iteratively, with no depth limit. It knows no schema: records are the record
// reader's (json_record_reader.hpp).

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "platform/json/json_scanner.hpp"

namespace quorvane::json {

class JsonValueReader : public JsonScanner {
 public:
  using JsonScanner::JsonScanner;

  // ---- values of an expected kind (each starts by skipping white space)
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
  // "invalid type: {found}, expected {expected}" about the value at the cursor; a scalar found
  // is consumed to describe it (and may fail with its own syntax failure instead).
  bool fail_invalid_type(std::string_view expected);

  // ---- values of any kind
  // A dynamic value; nested arrays and objects count towards the nesting limit.
  bool read_value(nlohmann::json& out);
  // Reads a value as read_value does (same checks, same limit) but keeps nothing.
  bool scan_value();
  // Passes over a value checking its syntax only: no depth limit, no number range, no UTF-8 check.
  bool skip_value();

  // ---- containers
  // A list: read_element(i) reads element i.
  template <class ReadElement>
  bool read_seq(ReadElement&& read_element);
  // The object whose '{' is next: read_member(key) reads the value of each member in turn.
  template <class ReadMember>
  bool read_object(ReadMember&& read_member);
  // The array whose '[' is next: read_element(i) reads each element in turn.
  template <class ReadElement>
  bool read_array(ReadElement&& read_element);

 protected:
  // The pieces the container readers are made of, for readers of containers with rules of their
  // own (records).

  // The array ('[') or object ('{') whose opening byte is next: counts it towards the nesting
  // limit, runs read_contents() inside it and passes its end, after a failure as well.
  template <char Open, class ReadContents>
  bool read_container(ReadContents&& read_contents);
  // Inside an array: reads elements until the closing bracket (not consumed) or until `limit` of
  // them were read; `count` is how many were.
  template <class ReadElement>
  bool read_elements(ReadElement& read_element, std::size_t limit, std::size_t& count);
  // Inside an object: for each member, check_key(key) before its colon (a failure there is the
  // object's), then read_member(key) with the key on the path; stops at the closing brace (not
  // consumed).
  template <class CheckKey, class ReadMember>
  bool read_members(CheckKey& check_key, ReadMember& read_member);

 private:
  bool found_text(std::string& found);
  template <bool Build>
  bool any_value(nlohmann::json* out);
};

template <char Open, class ReadContents>
bool JsonValueReader::read_container(ReadContents&& read_contents) {
  static_assert(Open == '[' || Open == '{');
  if (!enter()) return false;
  advance();
  const bool ok = read_contents();
  leave();
  if (ok) return Open == '[' ? end_seq() : end_map();
  if (!failure_positioned()) {
    if constexpr (Open == '[') {
      end_seq_after_failure();
    } else {
      end_map_after_failure();
    }
    fix_position();
  }
  return false;
}

template <class ReadElement>
bool JsonValueReader::read_elements(ReadElement& read_element, std::size_t limit, std::size_t& count) {
  bool first = true;
  for (count = 0; count < limit; ++count) {
    bool has = false;
    if (!next_element(first, has)) return false;
    if (!has) return true;
    push_index(count);
    const bool ok = read_element(count);
    pop_step();
    if (!ok) return false;
  }
  return true;
}

template <class CheckKey, class ReadMember>
bool JsonValueReader::read_members(CheckKey& check_key, ReadMember& read_member) {
  bool first = true;
  for (;;) {
    bool has = false;
    bool borrowed = false;
    std::string_view key;
    push_unknown();
    const bool key_ok = next_key(first, has, key, borrowed);
    pop_step();
    if (!key_ok) return false;
    if (!has) return true;
    // A missing colon is the object's failure: the key joins the path once its value begins.
    if (!check_key(key) || !parse_colon()) return false;
    push_key(key, borrowed);
    const bool ok = read_member(key);
    pop_step();
    if (!ok) return false;
  }
}

template <class ReadElement>
bool JsonValueReader::read_seq(ReadElement&& read_element) {
  const int c = peek_ws();
  if (c < 0) return fail_peek(ErrorCode::EofWhileParsingValue);
  if (c != '[') return fail_invalid_type("a sequence");
  return read_array(read_element);
}

template <class ReadMember>
bool JsonValueReader::read_object(ReadMember&& read_member) {
  const auto any_key = [](std::string_view) { return true; };
  return read_container<'{'>([&] { return read_members(any_key, read_member); });
}

template <class ReadElement>
bool JsonValueReader::read_array(ReadElement&& read_element) {
  return read_container<'['>([&] {
    std::size_t count = 0;
    return read_elements(read_element, std::numeric_limits<std::size_t>::max(), count);
  });
}

}  // namespace quorvane::json
