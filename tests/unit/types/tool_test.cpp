// Tool records inside a request: carried through, parameters re-written from the dynamic value.

#include <gtest/gtest.h>

#include <string>

#include "types/chat_json.hpp"

namespace quorvane {
namespace {

// Wraps a tools value in the smallest request that reads.
std::string with_tools(const std::string& tools) {
  return R"({"model":"m","messages":[],"tools":)" + tools + "}";
}

// Reads a request carrying the given tools and returns just the written tools value. After
// reporting a read failure it returns an empty string.
std::string tools_written(const std::string& tools) {
  auto request = read_chat_request(with_tools(tools));
  EXPECT_TRUE(request.has_value()) << tools << (request ? "" : request.error().display_with_path());
  if (!request) return {};
  const std::string all = write_chat_request(*request);
  const std::string prefix = R"({"model":"m","messages":[],"tools":)";
  // The written request is the prefix, the tools value and one closing brace. So the value starts
  // at the prefix length and is that length plus one shorter than the whole. This holds only while
  // no other optional field is set.
  return all.substr(prefix.size(), all.size() - prefix.size() - 1);
}

// Parameters are a dynamic value, written with keys sorted; a repeated key is kept once with its
// last value, so type becomes dup. Keys outside the tool records are dropped. Numbers keep integer
// form while they fit: 18446744073709551615 fits u64 and -9223372036854775808 fits i64. But 2^64
// and -(2^63)-1 are written as floats with .0, the latter rounding to -9223372036854775808.0. -0
// and 1e2 become -0.0 and 100.0.
TEST(Tool, ParametersAreWrittenSortedWithEachKeyOnceAndNumbersInTheirForms) {
  EXPECT_EQ(tools_written(R"([{"type":"function","x":1,"function":{"name":"f","description":"d","extra":true,
      "parameters":{"type":"object","properties":{"b":{"type":"string"},"a":{"enum":[1,-2,1.5,-0,1e2,18446744073709551615,
      18446744073709551616,-9223372036854775808,-9223372036854775809,"\u00e9\n"]}},"required":["a"],"type":"dup"}}}])"),
            R"([{"type":"function","function":{"name":"f","description":"d","parameters":{"properties":{"a":{"enum":)"
            R"([1,-2,1.5,-0.0,100.0,18446744073709551615,18446744073709551616.0,-9223372036854775808,-9223372036854775808.0,)"
            "\"\xc3\xa9\\n\"]},\"b\":{\"type\":\"string\"}},\"required\":[\"a\"],\"type\":\"dup\"}}}]");
}

// A null parameters value is written as null, not dropped, and a tool type other than function
// passes unchanged. In the array form, the parameters slot holds any value, here a list.
TEST(Tool, NullParametersAreKeptAndOtherTypesPassUnchanged) {
  EXPECT_EQ(tools_written(R"([{"type":"retrieval","function":{"name":"f","description":"","parameters":null}}])"),
            R"([{"type":"retrieval","function":{"name":"f","description":"","parameters":null}}])");
  EXPECT_EQ(tools_written(R"([["function",["f","d",[{}]]]])"),
            R"([{"type":"function","function":{"name":"f","description":"d","parameters":[{}]}}])");
}

// Every tool key is required, and each error carries the path to the record that lacks or mistypes
// a key. Array forms must have exactly the record's number of elements.
TEST(Tool, EveryKeyIsRequired) {
  struct Case {
    const char* tools;
    const char* text;
  } cases[] = {
      {R"([{"type":"function","function":{"name":"f","parameters":{}}}])",
       "tools[0].function: missing field `description`"},
      {R"([{"type":"function","function":{"name":"f","description":"d"}}])",
       "tools[0].function: missing field `parameters`"},
      {R"([{"function":{"name":"f","description":"d","parameters":{}}}])", "tools[0]: missing field `type`"},
      {R"([{}])", "tools[0]: missing field `type`"},
      {R"([["function"]])", "tools[0]: invalid length 1, expected struct Tool with 2 elements"},
      {R"([["function",["f","d"]]])",
       "tools[0][1]: invalid length 2, expected struct ToolFunction with 3 elements"},
      {R"({})", "tools: invalid type: map, expected a sequence"},
      {R"([{"type":"function","function":"f"}])",
       "tools[0].function: invalid type: string \"f\", expected struct ToolFunction"},
  };
  for (const auto& c : cases) {
    auto request = read_chat_request(with_tools(c.tools));
    ASSERT_FALSE(request.has_value()) << c.tools;
    EXPECT_TRUE(request.error().is_data());
    EXPECT_EQ(request.error().path + ": " + request.error().message, c.text) << c.tools;
  }
}

// arguments holds the call's JSON as text, so an object or array given directly is refused rather
// than converted.
TEST(Tool, ToolCallArgumentsMustBeAString) {
  const std::string prefix = R"({"model":"m","messages":[{"role":"assistant","content":"","tool_calls":[)";
  struct Case {
    const char* call;
    const char* text;
  } cases[] = {
      {R"({"id":"1","type":"function","function":{"name":"f","arguments":{"a":1}}})",
       "invalid type: map, expected a string"},
      {R"({"id":"1","type":"function","function":{"name":"f","arguments":[1]}})",
       "invalid type: sequence, expected a string"},
      {R"({"id":"1","type":"function","function":{"name":"f"}})", "missing field `arguments`"},
      {R"(["1","function",["f"]])", "invalid length 1, expected struct ToolCallFunction with 2 elements"},
      {R"(["1","function"])", "invalid length 2, expected struct ToolCall with 3 elements"},
  };
  for (const auto& c : cases) {
    auto request = read_chat_request(prefix + c.call + "]}]}");
    ASSERT_FALSE(request.has_value()) << c.call;
    EXPECT_EQ(request.error().message, c.text) << c.call;
  }
}

// Any string passes unchanged. The object form needs a string type and a function name, each given
// once, and unknown keys are dropped on writing. The array form may hold the function as an array
// or an object. Anything else fails as a whole with the untagged-enum message.
TEST(Tool, ToolChoiceKeepsItsForm) {
  struct Case {
    const char* choice;
    const char* written;  // nullptr: refused
  } cases[] = {
      {R"("auto")", R"("auto")"},
      {R"("anything at all")", R"("anything at all")"},
      {R"({"function":{"name":"f","x":1},"type":"function","y":2})", R"({"type":"function","function":{"name":"f"}})"},
      {R"(["function",["f"]])", R"({"type":"function","function":{"name":"f"}})"},
      {R"(["function",{"name":"f"}])", R"({"type":"function","function":{"name":"f"}})"},
      {R"({"type":"function"})", nullptr},
      {R"({"function":{"name":"f"}})", nullptr},
      {R"({"type":"function","function":{}})", nullptr},
      {R"({"type":"function","function":{"name":"f","name":"g"}})", nullptr},
      {R"({"type":1,"function":{"name":"f"}})", nullptr},
      {R"(["function",["f","g"]])", nullptr},
      {R"(["function"])", nullptr},
      {"1", nullptr},
      {"true", nullptr},
      {"[]", nullptr},
  };
  for (const auto& c : cases) {
    auto request = read_chat_request(std::string(R"({"model":"m","messages":[],"tool_choice":)") + c.choice + "}");
    if (c.written) {
      ASSERT_TRUE(request.has_value()) << c.choice;
      EXPECT_EQ(write_chat_request(*request),
                std::string(R"({"model":"m","messages":[],"tool_choice":)") + c.written + "}");
    } else {
      ASSERT_FALSE(request.has_value()) << c.choice;
      EXPECT_EQ(request.error().message, "data did not match any variant of untagged enum ToolChoice") << c.choice;
    }
  }
  // A null tool_choice reads as absent rather than as a refused value.
  auto absent = read_chat_request(R"({"model":"m","messages":[],"tool_choice":null})");
  ASSERT_TRUE(absent.has_value());
  EXPECT_FALSE(absent->tool_choice.has_value());
}

}  // namespace
}  // namespace quorvane
