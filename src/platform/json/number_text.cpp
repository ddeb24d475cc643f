#include "platform/json/number_text.hpp"

#include <charconv>
#include <cmath>
#include <limits>

namespace quorvane::json {

std::string plain_decimal(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  std::string out;
  if (text.front() == '-') {
    out.push_back('-');
    text.remove_prefix(1);
  }
  const std::size_t e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  int exponent = 0;
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(), exponent);
  if (digits == "0") {
    out += "0";
    return out;
  }
  if (exponent >= 0) {
    const auto integer_digits = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= integer_digits) {
      out += digits;
      out.append(integer_digits - digits.size(), '0');
    } else {
      out += digits.substr(0, integer_digits);
      out += '.';
      out += digits.substr(integer_digits);
    }
  } else {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
  }
  return out;
}

std::string unexpected_number_text(const Number& number) {
  switch (number.kind) {
    case Number::Kind::Unsigned:
      return "integer `" + std::to_string(number.u) + "`";
    case Number::Kind::Signed:
      return "integer `" + std::to_string(number.i) + "`";
    case Number::Kind::Float:
      break;
  }
  std::string text = plain_decimal(number.f);
  if (std::isfinite(number.f) && text.find('.') == std::string::npos) text += ".0";
  return "floating point `" + text + "`";
}

float narrow_to_f32(double value) {
  // Round to nearest: from 2^128 - 2^103 on (half a unit above the largest f32) it is an infinity.
  constexpr double kOverflow = 340282356779733661637539395458142568448.0;
  if (value >= kOverflow) return std::numeric_limits<float>::infinity();
  if (value <= -kOverflow) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(value);
}

bool decimal_overflows(std::string_view number) {
  std::size_t i = 0;
  if (i < number.size() && number[i] == '-') ++i;
  // Order of magnitude of the first non-zero digit relative to the decimal point.
  long long order = 0;
  bool found = false;
  std::size_t integer_digits = 0;
  while (i < number.size() && number[i] >= '0' && number[i] <= '9') {
    if (number[i] != '0' || found) {
      found = true;
      ++integer_digits;
    }
    ++i;
  }
  if (found) {
    order = static_cast<long long>(integer_digits);
  } else if (i < number.size() && number[i] == '.') {
    ++i;
    long long zeros = 0;
    while (i < number.size() && number[i] == '0') {
      ++zeros;
      ++i;
    }
    order = -zeros;
  }
  while (i < number.size() && number[i] != 'e' && number[i] != 'E') ++i;
  long long exponent = 0;
  if (i < number.size()) {
    ++i;
    bool negative = false;
    if (i < number.size() && (number[i] == '+' || number[i] == '-')) negative = number[i++] == '-';
    while (i < number.size()) {
      if (exponent < 1'000'000'000LL) exponent = exponent * 10 + (number[i] - '0');
      ++i;
    }
    if (negative) exponent = -exponent;
  }
  return order + exponent > 0;
}

}  // namespace quorvane::json
