#pragma once
// Binary floating-point values of decimal number text, each rounded once to the nearest value
// (ties to even). A 32-bit value taken by way of the nearest 64-bit one can land on the wrong side
// of a halfway point, so text meant for a 32-bit value is converted here straight from its digits.

#include <string>
#include <string_view>

namespace quorvane::text {

template <class F>
struct DecimalValue {
  // Out of range: an infinity of the text's sign when too large, a zero of its sign when too small.
  F value;
  bool overflow;  // the magnitude rounds beyond the largest finite value
};

// `text` is a decimal number its reader has already checked: an optional sign, digits with an
// optional point, an optional exponent. Anything else gives NaN.
DecimalValue<float> f32_from_decimal(std::string_view text);
DecimalValue<double> f64_from_decimal(std::string_view text);

// For numbers that exist only as 64-bit values: the nearest 32-bit value, an infinity of the sign
// beyond the 32-bit range, NaN for NaN.
float f32_from_f64(double value);

// The shortest decimal that reads back as the same value, written without exponent and without
// trailing zeros: 0.3, 0.75, -0, 1, 1000000000000000000000 (1e21). NaN, inf and -inf as these words.
std::string plain_decimal(float value);
std::string plain_decimal(double value);

}  // namespace quorvane::text
