#include "platform/json/json_value_reader.hpp"

#include <limits>

#include "platform/json/number_text.hpp"
#include "platform/text/debug_quote.hpp"
#include "platform/text/decimal_float.hpp"

namespace quorvane::json {
// ---------------------------------------------------------------- values of an expected kind

bool JsonValueReader::found_text(std::string& found) {
  const int c = peek_ws();
  switch (c) {
    case 'n':
      advance();
      if (!parse_ident("ull")) return false;
      found = "null";
      return true;
    case 't':
      advance();
      if (!parse_ident("rue")) return false;
      found = "boolean `true`";
      return true;
    case 'f':
      advance();
      if (!parse_ident("alse")) return false;
      found = "boolean `false`";
      return true;
    case '-':
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9': {
      Number number;
      if (!read_number(number)) return false;
      found = unexpected_number_text(number);
      return true;
    }
    case '"': {
      advance();
      std::string_view text;
      if (!parse_str(nullptr, &text)) return false;
      found = "string ";
      text::append_debug_quoted(found, text);
      return true;
    }
    case '[':
      found = "sequence";
      return true;
    case '{':
      found = "map";
      return true;
    default:
      return fail_peek(ErrorCode::ExpectedSomeValue);
  }
}

bool JsonValueReader::fail_invalid_type(std::string_view expected) {
  std::string found;
  if (!found_text(found)) return false;
  fail_data("invalid type: " + found + ", expected " + std::string(expected));
  fix_position();
  return false;
}

bool JsonValueReader::read_string(std::string& out) {
  const int c = peek_ws();
  if (c < 0) return fail_peek(ErrorCode::EofWhileParsingValue);
  if (c != '"') return fail_invalid_type("a string");
  advance();
  return parse_str(&out, nullptr);
}

bool JsonValueReader::read_string_view(std::string_view& out) {
  const int c = peek_ws();
  if (c < 0) return fail_peek(ErrorCode::EofWhileParsingValue);
  if (c != '"') return fail_invalid_type("a string");
  advance();
  return parse_str(nullptr, &out);
}

bool JsonValueReader::read_bool(bool& out) {
  const int c = peek_ws();
  if (c < 0) return fail_peek(ErrorCode::EofWhileParsingValue);
  if (c == 't') {
    advance();
    out = true;
    return parse_ident("rue");
  }
  if (c == 'f') {
    advance();
    out = false;
    return parse_ident("alse");
  }
  return fail_invalid_type("a boolean");
}

bool JsonValueReader::read_u32(std::uint32_t& out) {
  const int c = peek_ws();
  if (c < 0) return fail_peek(ErrorCode::EofWhileParsingValue);
  if (!starts_number(c)) return fail_invalid_type("u32");
  Number number;
  if (!read_number(number)) return false;
  if (number.kind == Number::Kind::Unsigned && number.u <= std::numeric_limits<std::uint32_t>::max()) {
    out = static_cast<std::uint32_t>(number.u);
    return true;
  }
  const char* what = number.kind == Number::Kind::Float ? "invalid type: " : "invalid value: ";
  fail_data(what + unexpected_number_text(number) + ", expected u32");
  fix_position();
  return false;
}

bool JsonValueReader::read_u64(std::uint64_t& out) {
  const int c = peek_ws();
  if (c < 0) return fail_peek(ErrorCode::EofWhileParsingValue);
  if (!starts_number(c)) return fail_invalid_type("u64");
  Number number;
  if (!read_number(number)) return false;
  if (number.kind == Number::Kind::Unsigned) {
    out = number.u;
    return true;
  }
  const char* what = number.kind == Number::Kind::Float ? "invalid type: " : "invalid value: ";
  fail_data(what + unexpected_number_text(number) + ", expected u64");
  fix_position();
  return false;
}

bool JsonValueReader::read_f32(float& out) {
  const int c = peek_ws();
  if (c < 0) return fail_peek(ErrorCode::EofWhileParsingValue);
  if (!starts_number(c)) return fail_invalid_type("f32");
  const std::size_t start = offset();
  Number number;
  if (!read_number(number)) return false;
  switch (number.kind) {
    case Number::Kind::Unsigned: out = static_cast<float>(number.u); break;
    case Number::Kind::Signed: out = static_cast<float>(number.i); break;
    // From the digits, not from the double: rounding twice goes wrong at halfway points.
    case Number::Kind::Float: out = text::f32_from_decimal(since(start)).value; break;
  }
  return true;
}

bool JsonValueReader::read_null_if_present(bool& was_null) {
  was_null = false;
  if (peek_ws() != 'n') return true;
  advance();
  if (!parse_ident("ull")) return false;
  was_null = true;
  return true;
}

// ---------------------------------------------------------------- whole values

bool JsonValueReader::read_value(nlohmann::json& out) { return any_value<true>(&out); }

bool JsonValueReader::scan_value() { return any_value<false>(nullptr); }

template <bool Build>
bool JsonValueReader::any_value(nlohmann::json* out) {
  const int c = peek_ws();
  switch (c) {
    case -1:
      return fail_peek(ErrorCode::EofWhileParsingValue);
    case 'n':
      advance();
      if (!parse_ident("ull")) return false;
      if constexpr (Build) *out = nullptr;
      return true;
    case 't':
      advance();
      if (!parse_ident("rue")) return false;
      if constexpr (Build) *out = true;
      return true;
    case 'f':
      advance();
      if (!parse_ident("alse")) return false;
      if constexpr (Build) *out = false;
      return true;
    case '-':
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9': {
      Number number;
      if (!read_number(number)) return false;
      if constexpr (Build) {
        switch (number.kind) {
          case Number::Kind::Unsigned: *out = number.u; break;
          case Number::Kind::Signed: *out = number.i; break;
          case Number::Kind::Float: *out = number.f; break;
        }
      }
      return true;
    }
    case '"': {
      advance();
      if constexpr (Build) {
        std::string text;
        if (!parse_str(&text, nullptr)) return false;
        *out = std::move(text);
        return true;
      } else {
        std::string_view ignored;
        return parse_str(nullptr, &ignored);
      }
    }
    case '[': {
      if constexpr (Build) {
        *out = nlohmann::json::array();
        auto& array = *out->get_ptr<nlohmann::json::array_t*>();
        return read_array([&](std::size_t) { return any_value<true>(&array.emplace_back()); });
      } else {
        return read_array([&](std::size_t) { return any_value<false>(nullptr); });
      }
    }
    case '{': {
      if constexpr (Build) {
        *out = nlohmann::json::object();
        auto& object = *out->get_ptr<nlohmann::json::object_t*>();
        return read_object([&](std::string_view key) {
          nlohmann::json& slot = object[std::string(key)];
          slot = nullptr;  // a repeated key keeps the value given last
          return any_value<true>(&slot);
        });
      } else {
        return read_object([&](std::string_view) { return any_value<false>(nullptr); });
      }
    }
    default:
      return fail_peek(ErrorCode::ExpectedSomeValue);
  }
}

template bool JsonValueReader::any_value<true>(nlohmann::json*);
template bool JsonValueReader::any_value<false>(nlohmann::json*);

bool JsonValueReader::skip_value() {
  // Open containers are kept as bytes on the heap, so no input nests the call stack.
  std::string stack;
  char enclosing = 0;
  for (;;) {
    const int c = peek_ws();
    char frame = 0;
    switch (c) {
      case -1:
        return fail_peek(ErrorCode::EofWhileParsingValue);
      case 'n':
        advance();
        if (!parse_ident("ull")) return false;
        break;
      case 't':
        advance();
        if (!parse_ident("rue")) return false;
        break;
      case 'f':
        advance();
        if (!parse_ident("alse")) return false;
        break;
      case '-':
        advance();
        if (!ignore_number()) return false;
        break;
      case '0': case '1': case '2': case '3': case '4':
      case '5': case '6': case '7': case '8': case '9':
        if (!ignore_number()) return false;
        break;
      case '"':
        advance();
        if (!ignore_str()) return false;
        break;
      case '[':
      case '{':
        if (enclosing) stack.push_back(enclosing);
        enclosing = 0;
        advance();
        frame = static_cast<char>(c);
        break;
      default:
        return fail_peek(ErrorCode::ExpectedSomeValue);
    }

    bool accept_comma;
    char current;
    if (frame) {
      accept_comma = false;
      current = frame;
    } else if (enclosing) {
      accept_comma = true;
      current = enclosing;
      enclosing = 0;
    } else if (!stack.empty()) {
      accept_comma = true;
      current = stack.back();
      stack.pop_back();
    } else {
      return true;
    }

    for (;;) {
      const int d = peek_ws();
      if (d == ',' && accept_comma) {
        advance();
        break;
      }
      if ((d == ']' && current == '[') || (d == '}' && current == '{')) {
        advance();
        if (stack.empty()) return true;
        current = stack.back();
        stack.pop_back();
        accept_comma = true;
        continue;
      }
      if (d >= 0) {
        if (accept_comma) {
          return fail_peek(current == '[' ? ErrorCode::ExpectedListCommaOrEnd
                                          : ErrorCode::ExpectedObjectCommaOrEnd);
        }
        break;
      }
      return fail_peek(current == '[' ? ErrorCode::EofWhileParsingList : ErrorCode::EofWhileParsingObject);
    }

    if (current == '{') {
      const int q = peek_ws();
      if (q == '"') {
        advance();
      } else if (q >= 0) {
        return fail_peek(ErrorCode::KeyMustBeAString);
      } else {
        return fail_peek(ErrorCode::EofWhileParsingObject);
      }
      if (!ignore_str() || !parse_colon()) return false;
    }
    if (enclosing) stack.push_back(enclosing);
    enclosing = current;
  }
}

}  // namespace quorvane::json
