#include "platform/json/number_text.hpp"

#include <cmath>
#include <limits>

#include "platform/text/decimal_float.hpp"

namespace quorvane::json {

std::string unexpected_number_text(const Number& number) {
  switch (number.kind) {
    case Number::Kind::Unsigned:
      return "integer `" + std::to_string(number.u) + "`";
    case Number::Kind::Signed:
      return "integer `" + std::to_string(number.i) + "`";
    case Number::Kind::Float:
      break;
  }
  std::string text = text::plain_decimal(number.f);
  if (std::isfinite(number.f) && text.find('.') == std::string::npos) text += ".0";
  return "floating point `" + text + "`";
}

}  // namespace quorvane::json
