#include "platform/text/decimal_float.hpp"

#include <charconv>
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

}  // namespace quorvane::text
