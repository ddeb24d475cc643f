/*
 * Recognises the scalar forms the readers share: null and boolean words, integers in four bases,
 * and floats, and writes integers and doubles back as text for messages. parse_integer splits a
 * sign from a 64-bit magnitude and reports overflow apart from a wrong form. parse_float checks
 * the decimal form itself before handing the text to the decimal-rounding helpers, so those
 * helpers only see signs, digits, a point and an exponent.
 */
#include "platform/yaml/yaml_scalar.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <type_traits>

#include "platform/text/ascii.hpp"
#include "platform/text/decimal_float.hpp"

namespace quorvane::yaml {
namespace {

int digit_value(char c, int base) {
  int v = -1;
  if (c >= '0' && c <= '9') v = c - '0';
  else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
  // A digit at or above the base, such as '8' in octal or 'a' in decimal, gives -1 like any other
  // character.
  return v < base ? v : -1;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The decimal float form: an optional sign, digits with an optional point, an optional exponent.
bool is_decimal_form(std::string_view t) {
  std::size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  std::size_t digits = 0;
  for (; i < t.size() && is_digit(t[i]); ++i) ++digits;
  if (i < t.size() && t[i] == '.') {
    for (++i; i < t.size() && is_digit(t[i]); ++i) ++digits;
  }
  // Digits on both sides of the point are counted together, so "1." and ".5" pass but "." and "+"
  // alone do not.
  if (digits == 0) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    // "1e" and "1e+" fail here. "1ex" fails at the final check because the digit loop stops at the
    // x.
    if (i == t.size()) return false;
    while (i < t.size() && is_digit(t[i])) ++i;
  }
  return i == t.size();
}

// .inf, .nan and decimal numbers, each rounded once from its text; `finite_only` refuses a decimal
// number too large to be finite in F.
template <typename F>
std::optional<F> parse_float(std::string_view text, bool finite_only) {
  constexpr F inf = std::numeric_limits<F>::infinity();
  // The NaN words take no sign, so "+.nan" goes on to the decimal check and fails there.
  if (text == ".nan" || text == ".NaN" || text == ".NAN") return std::numeric_limits<F>::quiet_NaN();
  std::string_view unsigned_text = text;
  bool negative = false;
  if (!unsigned_text.empty() && (unsigned_text[0] == '+' || unsigned_text[0] == '-')) {
    negative = unsigned_text[0] == '-';
    unsigned_text.remove_prefix(1);
  }
  if (unsigned_text == ".inf" || unsigned_text == ".Inf" || unsigned_text == ".INF") return negative ? -inf : inf;
  // The form is checked on the whole text, its sign included, since the helpers receive that same
  // text.
  if (!is_decimal_form(text)) return std::nullopt;
  text::DecimalValue<F> value{};
  if constexpr (std::is_same_v<F, float>) value = text::f32_from_decimal(text);
  else value = text::f64_from_decimal(text);
  // Without finite_only the overflowed result is passed on, which lets nearest_float32 answer for
  // texts beyond the float range.
  if (value.overflow && finite_only) return std::nullopt;
  return value.value;
}

}  // namespace

bool is_null_word(std::string_view text) { return text == "~" || text == "null" || text == "Null" || text == "NULL"; }

std::optional<bool> parse_bool_word(std::string_view text) {
  for (std::string_view word : {"true", "yes", "on", "y"})
    if (text::equals_ignoring_ascii_case(text, word)) return true;
  for (std::string_view word : {"false", "no", "off", "n"})
    if (text::equals_ignoring_ascii_case(text, word)) return false;
  return std::nullopt;
}

std::optional<bool> parse_core_bool(std::string_view text) {
  if (text::equals_ignoring_ascii_case(text, "true")) return true;
  if (text::equals_ignoring_ascii_case(text, "false")) return false;
  return std::nullopt;
}

ParsedInteger parse_integer(std::string_view text, bool allow_minus) {
  ParsedInteger out;
  std::string_view t = text;
  // "+" is always allowed and "-" only with allow_minus. Without it, "-5" keeps its '-', which is
  // no digit, so it is NotInteger.
  if (!t.empty() && (t[0] == '+' || (allow_minus && t[0] == '-'))) {
    out.value.negative = t[0] == '-';
    t.remove_prefix(1);
  }
  int base = 10;
  // The prefixes are lowercase only. "0X1F" has a leading zero followed by more characters, so it
  // returns NotInteger just below.
  if (t.size() >= 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'o' || t[1] == 'b')) {
    base = t[1] == 'x' ? 16 : t[1] == 'o' ? 8 : 2;
    t.remove_prefix(2);
  } else if (t.size() > 1 && t[0] == '0') {
    // A lone "0" has size 1, so it skips this return and reads as decimal 0.
    return out;  // a leading zero
  }
  // A sign or prefix with nothing after it, such as "+" or "0x", is NotInteger.
  if (t.empty()) return out;
  std::uint64_t value = 0;
  bool overflow = false;
  for (char c : t) {
    int d = digit_value(c, base);
    if (d < 0) return out;
    // value * base + d exceeds the maximum exactly when value > (max - d) / base. For decimal with
    // value 1844674407370955161, the digit 5 fits and reaches the maximum, but 6 overflows. The
    // loop goes on after overflow so a later bad digit still makes the text NotInteger.
    if (value > (std::numeric_limits<std::uint64_t>::max() - static_cast<std::uint64_t>(d)) /
                    static_cast<std::uint64_t>(base))
      overflow = true;
    else
      value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
  }
  out.form = overflow ? IntegerForm::Overflow : IntegerForm::Valid;
  out.value.magnitude = overflow ? 0 : value;
  // "-0" loses its sign, so it equals "0" and prints as "0". An overflowed value loses its sign as
  // well.
  if (out.value.magnitude == 0) out.value.negative = false;
  return out;
}

std::optional<float> parse_float32(std::string_view text) { return parse_float<float>(text, true); }
std::optional<double> parse_float64(std::string_view text) { return parse_float<double>(text, true); }

float nearest_float32(std::string_view text) {
  return parse_float<float>(text, false).value_or(std::numeric_limits<float>::quiet_NaN());
}

float integer_to_float32(const Integer& value) {
  const auto magnitude = static_cast<float>(value.magnitude);  // one rounding, not two via double
  return value.negative ? -magnitude : magnitude;
}

std::string integer_text(const Integer& value) {
  std::string text = std::to_string(value.magnitude);
  if (value.negative) text.insert(text.begin(), '-');
  return text;
}

std::string float_text(double value) {
  // "NaN" is spelled out here because std::to_chars would not write it this way.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Fixed notation of the largest double has 309 integer digits, and the smallest subnormal needs
  // about 326 characters, so 400 holds any finite value.
  std::array<char, 400> buffer{};
  auto [ptr, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
  std::string out(buffer.data(), ec == std::errc() ? ptr : buffer.data());
  // An integral double prints without a point in fixed notation, so 1 becomes "1.0".
  if (out.find('.') == std::string::npos) out += ".0";
  return out;
}

}  // namespace quorvane::yaml
