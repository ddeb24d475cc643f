#include "platform/text/decimal_float.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace quorvane::text {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether the magnitude of a decimal number (sign already removed) is at least 1: tells an
// overflowing number from an underflowing one once the conversion reports it out of range.
bool at_least_one(std::string_view t) {
  long long order = 0;  // decimal position of the first non-zero digit, 1 for the units
  bool found = false;
  std::size_t i = 0;
  for (; i < t.size() && is_digit(t[i]); ++i) {
    if (t[i] != '0') found = true;
    if (found) ++order;
  }
  if (i < t.size() && t[i] == '.') {
    for (++i; i < t.size() && is_digit(t[i]); ++i) {
      if (found) continue;
      if (t[i] != '0') found = true;
      else --order;
    }
  }
  if (!found) return false;
  long long exponent = 0;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
    for (; i < t.size() && is_digit(t[i]); ++i) {
      if (exponent < 1'000'000'000LL) exponent = exponent * 10 + (t[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  return order + exponent > 0;
}

template <class F>
DecimalValue<F> from_decimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  const char* last = text.data() + text.size();
  F value{};
  // libstdc++'s from_chars rounds correctly for float and double (no detour through long double).
  const auto [ptr, ec] = std::from_chars(text.data(), last, value, std::chars_format::general);
  DecimalValue<F> out{value, false};
  if (ec == std::errc::result_out_of_range) {
    out.overflow = at_least_one(text);
    out.value = out.overflow ? std::numeric_limits<F>::infinity() : F{0};
  } else if (ec != std::errc{} || ptr != last) {
    return {std::numeric_limits<F>::quiet_NaN(), false};
  }
  if (negative) out.value = -out.value;
  return out;
}

template <class F>
std::string plain_decimal_of(F value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";

  // Shortest digits from the scientific form, then placed around the decimal point by hand: the
  // fixed form of to_chars would print every exact digit of large values.
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  if (ec != std::errc{}) return "NaN";
  std::string_view sci(buffer, static_cast<std::size_t>(end - buffer));

  std::string out;
  if (sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  const std::size_t e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos))
    if (c != '.') digits.push_back(c);
  if (digits == "0") {
    out.push_back('0');
    return out;
  }
  std::string_view exponent_text = sci.substr(e_pos + 1);
  if (exponent_text.front() == '+') exponent_text.remove_prefix(1);
  int exponent = 0;
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

  // The value is 0.d1d2d3... times 10^(exponent + 1).
  const int point = exponent + 1;
  const int count = static_cast<int>(digits.size());
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point >= count) {
    out += digits;
    out.append(static_cast<std::size_t>(point - count), '0');
  } else {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(point));
  }
  return out;
}

}  // namespace

DecimalValue<float> f32_from_decimal(std::string_view text) { return from_decimal<float>(text); }
DecimalValue<double> f64_from_decimal(std::string_view text) { return from_decimal<double>(text); }

float f32_from_f64(double value) {
  // Halfway between the largest float and 2^128: from here on the nearest float is infinite (and
  // converting such a double directly is undefined).
  constexpr double kOverflow = (2.0 - 0x1p-24) * 0x1p127;
  if (value >= kOverflow) return std::numeric_limits<float>::infinity();
  if (value <= -kOverflow) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(value);  // NaN stays NaN
}

std::string plain_decimal(float value) { return plain_decimal_of(value); }
std::string plain_decimal(double value) { return plain_decimal_of(value); }

}  // namespace quorvane::text
