// Generic values read by our reader and written by our writer.

#include "platform/json/json_value.hpp"

#include <gtest/gtest.h>

#include <string>

#include "platform/json/json_writer.hpp"

namespace quorvane::json {
namespace {

// Non-negative integers up to the unsigned 64-bit maximum read as unsigned, and negative ones down
// to INT64_MIN as signed. Negative zero, a fraction, an exponent or a value past the unsigned
// range all read as floating point. A repeated key keeps its last value.
TEST(JsonValue, ReadsNumbersInTheirThreeFormsAndObjectsByKey) {
  auto value = parse_json_value(R"( {"b":[0,18446744073709551615,-1,-9223372036854775808,-0,1.5,1e2,18446744073709551616],
                                     "a":{"k":1,"k":2},"c":"\u00e9"} )");
  ASSERT_TRUE(value.has_value()) << value.error().display();
  const auto& b = (*value)["b"];
  EXPECT_TRUE(b[0].is_number_unsigned());
  EXPECT_TRUE(b[1].is_number_unsigned());
  EXPECT_EQ(b[1].get<std::uint64_t>(), 18446744073709551615ull);
  EXPECT_TRUE(b[2].is_number_integer() && !b[2].is_number_unsigned());
  EXPECT_EQ(b[3].get<std::int64_t>(), INT64_MIN);
  for (int i : {4, 5, 6, 7}) EXPECT_TRUE(b[i].is_number_float()) << i;
  // Negative zero keeps its sign bit as a float.
  EXPECT_TRUE(std::signbit(b[4].get<double>()));
  EXPECT_EQ((*value)["a"]["k"], 2);
  // The written object lists "a" before "b", unlike the input. Floats keep a ".0", so 1e2 comes
  // back as 100.0 and stays a float.
  EXPECT_EQ(write_value(*value),
            "{\"a\":{\"k\":2},\"b\":[0,18446744073709551615,-1,-9223372036854775808,-0.0,1.5,100.0,"
            "18446744073709551616.0],\"c\":\"\xc3\xa9\"}");
}

// Trailing white space is allowed but any other trailing text is not. Columns are 1-based, and EOF
// on empty input is at column 0. Nesting of 127 arrays passes and 128 fails at column 128, while a
// run of "{" fails on the missing key at column 2 before depth matters.
TEST(JsonValue, WholeDocumentRules) {
  struct Case {
    std::string document;
    const char* display;  // nullptr: accepted
  } cases[] = {
      {"{\"usage\":{\"prompt_tokens\":3}}\r\n\t ", nullptr},
      {"null", nullptr},
      {"[] []", "trailing characters at line 1 column 4"},
      {"1 x", "trailing characters at line 1 column 3"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"\"a\xc0\x80\"", "invalid unicode code point at line 1 column 5"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 5"},
      {"\"\xf4\x90\x80\x80\"", "invalid unicode code point at line 1 column 6"},
      {"\"\xf0\x9f\x98\"", "invalid unicode code point at line 1 column 5"},
      {"1e309", "number out of range at line 1 column 5"},
      {"1e-400", nullptr},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"truex", "trailing characters at line 1 column 5"},
      {"[\n1,\n2\n", "EOF while parsing a list at line 4 column 0"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {std::string(127, '[') + std::string(127, ']'), nullptr},
      {std::string(128, '[') + std::string(128, ']'), "recursion limit exceeded at line 1 column 128"},
      {std::string(100000, '{'), "key must be a string at line 1 column 2"},
      {std::string(100000, '['), "recursion limit exceeded at line 1 column 128"},
  };
  for (const auto& c : cases) {
    auto value = parse_json_value(c.document);
    if (!c.display) {
      // The error is only displayed when the expectation fails, so a successful parse never
      // reaches it.
      EXPECT_TRUE(value.has_value()) << c.document << ": " << value.error().display();
    } else {
      ASSERT_FALSE(value.has_value()) << c.document;
      EXPECT_EQ(value.error().display(), c.display) << c.document;
    }
  }
}

// The path joins keys and indices down to the failure. "?" stands for a key not yet read, escaped
// keys are shown decoded, and the path is empty when the failure belongs to the object itself,
// such as a missing colon or comma.
TEST(JsonValue, PathOfAFailureNamesKeysIndicesAndUnreadKeys) {
  struct Case {
    const char* document;
    const char* path;
  } cases[] = {
      {R"({"a":[1,{"b":tru}]})", "a[1].b"},
      {R"({"a":[1,{"b":1,}]})", "a[1].?"},
      {R"({"a\u0041":[x]})", "aA[0]"},
      {R"({"a" 1})", ""},  // no colon: the object failed, not the key
      {R"({"a":1 "b"})", ""},
      {R"([[1],[2,]])", "[1]"},
  };
  for (const auto& c : cases) {
    auto value = parse_json_value(c.document);
    ASSERT_FALSE(value.has_value()) << c.document;
    EXPECT_EQ(value.error().path, c.path) << c.document;
  }
}

TEST(JsonWriter, EscapesOnlyWhatJsonRequires) {
  std::string all_controls;
  for (int c = 0; c < 0x20; ++c) all_controls.push_back(static_cast<char>(c));
  EXPECT_EQ(quote(all_controls),
            "\"\\u0000\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\b\\t\\n\\u000b\\f\\r\\u000e\\u000f"
            "\\u0010\\u0011\\u0012\\u0013\\u0014\\u0015\\u0016\\u0017\\u0018\\u0019\\u001a\\u001b\\u001c\\u001d"
            "\\u001e\\u001f\"");
  EXPECT_EQ(quote("a\"b\\c/d\x7f \xe2\x86\x92"), "\"a\\\"b\\\\c/d\x7f \xe2\x86\x92\"");
  // Long runs go through the block scan; the escape after them must still be found.
  std::string long_text(37, 'x');
  long_text.append("\"").append(20, 'y').append("\n");
  std::string expected("\"");
  expected.append(37, 'x').append("\\\"").append(20, 'y').append("\\n\"");
  EXPECT_EQ(quote(long_text), expected);
}

// Each value is written in its shortest round-trip form, with ".0" added to integral values and a
// signed exponent when needed. Infinity and NaN are written as null.
TEST(JsonWriter, FloatsAreShortestAndStayFloats) {
  std::string out;
  for (float f : {0.7f, 1.0f, -0.0f, 3.4028235e38f, 1e-45f, 0.1f}) {
    write_f32(out, f);
    out += ' ';
  }
  write_f32(out, std::numeric_limits<float>::infinity());
  out += ' ';
  write_f64(out, std::numeric_limits<double>::quiet_NaN());
  out += ' ';
  write_f64(out, 0.1);
  EXPECT_EQ(out, "0.7 1.0 -0.0 3.4028235e+38 1e-45 0.1 null null 0.1");
}

}  // namespace
}  // namespace quorvane::json
