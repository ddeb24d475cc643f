#pragma once
// What a record reader needs to know about a record or a unit enum, built at compile time from its
// list of keys or names: the key count, which keys must be present, and the texts a failure quotes
// ("struct ChatMessage", "struct ChatMessage with 5 elements", "one of `a`, `b`, `c`"). It holds
// no reading code.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quorvane::json {

// One key of a record, in declaration order.
struct RecordKey {
  // Implicit, so that a key list reads as a list of names.
  constexpr RecordKey(const char* key_name, bool may_be_missing = false)
      : name(key_name), optional(may_be_missing) {}
  std::string_view name;
  bool optional;
};

// A key that may be missing.
constexpr RecordKey optional_key(const char* name) { return RecordKey(name, true); }

namespace detail {

// A text built in a constant expression; running out of room stops the build.
template <std::size_t Capacity>
struct FixedText {
  char chars[Capacity]{};
  std::size_t size = 0;

  constexpr void append(std::string_view text) {
    if (text.size() > Capacity - size) throw "text longer than its room";
    for (const char c : text) chars[size++] = c;
  }
  constexpr void append_decimal(std::size_t value) {
    char digits[20]{};
    std::size_t count = 0;
    do {
      digits[count++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (count > 0) append(std::string_view(&digits[--count], 1));
  }
  constexpr std::string_view view(std::size_t length) const { return {chars, length}; }
};

}  // namespace detail

// A record read from an object (by key) or from an array (its values in key order).
template <std::size_t N>
class RecordShape {
  // Presence of the keys is kept in one 32-bit word.
  static_assert(N >= 1 && N <= 32);

 public:
  consteval RecordShape(std::string_view type_name, const RecordKey (&keys)[N]) {
    for (std::size_t i = 0; i < N; ++i) {
      keys_[i] = keys[i].name;
      if (!keys[i].optional) required_ |= std::uint32_t{1} << i;
    }
    text_.append("struct ");
    text_.append(type_name);
    expected_size_ = text_.size;
    text_.append(" with ");
    text_.append_decimal(N);
    text_.append(N == 1 ? " element" : " elements");
  }

  static constexpr std::size_t key_count() { return N; }
  constexpr std::string_view key(std::size_t i) const { return keys_[i]; }
  // Bit i set: key i must be present.
  constexpr std::uint32_t required_mask() const { return required_; }
  // The key's index, or -1 for a key the record does not have.
  constexpr int find(std::string_view key) const {
    for (std::size_t i = 0; i < N; ++i) {
      if (keys_[i] == key) return static_cast<int>(i);
    }
    return -1;
  }

  // "struct ChatMessage": what was wanted where a value of another kind came.
  constexpr std::string_view expected() const { return text_.view(expected_size_); }
  // "struct ChatMessage with 5 elements": what was wanted where too short an array came.
  constexpr std::string_view array_expected() const { return text_.view(text_.size); }

 private:
  std::string_view keys_[N]{};
  std::uint32_t required_ = 0;
  detail::FixedText<96> text_;
  std::size_t expected_size_ = 0;
};

// An enum whose variants carry no data, read from its variant's name.
template <std::size_t N>
class UnitVariants {
  // Fewer variants are worded differently ("expected `a` or `b`"); no reader has fewer.
  static_assert(N >= 3);

 public:
  consteval UnitVariants(const char* const (&names)[N]) {
    text_.append("one of ");
    for (std::size_t i = 0; i < N; ++i) {
      names_[i] = names[i];
      if (i > 0) text_.append(", ");
      text_.append("`");
      text_.append(names_[i]);
      text_.append("`");
    }
  }

  static constexpr std::size_t count() { return N; }
  constexpr std::string_view name(std::size_t i) const { return names_[i]; }
  // The variant's index, or -1 for a name that is none of them.
  constexpr int find(std::string_view name) const {
    for (std::size_t i = 0; i < N; ++i) {
      if (names_[i] == name) return static_cast<int>(i);
    }
    return -1;
  }
  // "one of `a`, `b`, `c`": what was wanted where an unknown name came.
  constexpr std::string_view expected() const { return text_.view(text_.size); }

 private:
  std::string_view names_[N]{};
  detail::FixedText<160> text_;
};

}  // namespace quorvane::json
