#pragma once
// The scalar forms both readings share: null words, boolean words, integer and float forms, and
// the decimal writing of numbers in messages.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::yaml {

// ~, null, Null, NULL.
bool is_null_word(std::string_view text);
// true/yes/on/y and false/no/off/n, ignoring ASCII letter case.
std::optional<bool> parse_bool_word(std::string_view text);
// true and false in any letter case (the core schema).
std::optional<bool> parse_core_bool(std::string_view text);

struct Integer {
  bool negative = false;
  std::uint64_t magnitude = 0;

  bool operator==(const Integer&) const = default;
};

enum class IntegerForm { Valid, Overflow, NotInteger };
struct ParsedInteger {
  IntegerForm form = IntegerForm::NotInteger;
  Integer value;
};

// An optional sign ("+" only when allow_minus is false), then "0x" hex, "0o" octal, "0b" binary
// digits, or decimal digits without a leading zero (a lone 0 is allowed). Overflow means the form
// is right but the magnitude does not fit 64 bits.
ParsedInteger parse_integer(std::string_view text, bool allow_minus);

// A finite decimal number (optional sign, digits with an optional point and exponent), ".inf" in
// three spellings with an optional sign, or ".nan" in three spellings. nullopt when the text has
// none of these forms or a decimal number is too large to be finite in the target type.
std::optional<float> parse_float32(std::string_view text);
std::optional<double> parse_float64(std::string_view text);

// The single-precision value nearest to the text of a float scalar (one that parse_float64
// accepts), rounded once from its digits; infinite beyond the float range.
float nearest_float32(std::string_view text);
// The single-precision value nearest to an integer.
float integer_to_float32(const Integer& value);

// "-12" for an integer.
std::string integer_text(const Integer& value);
// Decimal notation with at least one digit after the point ("1.0", "0.1", "1e20" as
// "100000000000000000000.0"); "inf", "-inf" and "NaN" for the others.
std::string float_text(double value);

}  // namespace quorvane::yaml
