// Reading the local model's answer: a whole document, every key required.

#include <gtest/gtest.h>

#include <string>

#include "types/chat_json.hpp"
#include "types/message_text.hpp"

namespace quorvane {
namespace {

// Builds a response document in the record's key order. created and usage are pasted in as raw
// text, so a case can supply a negative, fractional or oversized number, or a wrong type.
std::string answer(const std::string& choices, const std::string& usage = R"({"prompt_tokens":1,"completion_tokens":2,"total_tokens":3})",
                   const std::string& created = "1") {
  return R"({"id":"a","object":"chat.completion","created":)" + created + R"(,"model":"q","choices":)" + choices +
         R"(,"usage":)" + usage + "}";
}

// One well-formed choice whose plain-string content reads back as SHELL.
const std::string kChoice = R"({"index":0,"message":{"role":"assistant","content":"SHELL"},"finish_reason":"stop"})";

// A trailing line feed is accepted, and index and finish_reason take any value of their type. Text
// parts are joined with a line feed, so parts a and b read back as a, line feed, b. In the array
// form the fields are id, object, created, model, choices and usage by position.
TEST(ChatResponse, ReadsAnswersThatFollowTheRecords) {
  struct Case {
    std::string document;
    const char* first_text;  // nullptr: no choices
  } cases[] = {
      {answer("[]"), nullptr},
      {answer("[" + kChoice + "]") + "\n", "SHELL"},
      {answer(R"([{"index":9,"message":{"role":"assistant","content":"","tool_calls":null},"finish_reason":""}])"), ""},
      {answer(R"([{"index":0,"message":{"role":"assistant","content":[{"type":"text","text":"a"},{"type":"text","text":"b"}],
          "tool_calls":[{"id":"c","type":"function","function":{"name":"f","arguments":"{}"}}]},"finish_reason":"tool_calls"}])"),
       "a\nb"},
      {answer("[]", R"({"prompt_tokens":4294967295,"completion_tokens":0,"total_tokens":0})", "18446744073709551615"), nullptr},
      // Keys no record declares are skipped at every level, deep ones included.
      {R"({"system_fingerprint":{"a":[[[[[[[[[[[[[[[[[[[[{"b":null}]]]]]]]]]]]]]]]]]]]]},"id":"a","object":"o","created":0,"model":"q",)"
       R"("choices":[],"Usage":null,"usage":{"prompt_tokens":1,"completion_tokens":1,"total_tokens":1,"x":1}})", nullptr},
      {R"(["a","o",0,"q",[[0,["assistant","x",null,null,null],"stop"]],[1,2,3]])", "x"},
      // An assistant message that calls a tool, as the API answers it: no content, and no text.
      {answer(R"([{"index":0,"message":{"role":"assistant","content":null,"refusal":null,"tool_calls":[{"id":"c",)"
              R"("type":"function","function":{"name":"f","arguments":"{}"}}]},"finish_reason":"tool_calls"}])"),
       ""},
      {answer(R"([{"index":0,"message":{"tool_calls":[{"id":"c","type":"function","function":{"name":"f","arguments":"{}"}}],)"
              R"("role":"assistant"},"finish_reason":"tool_calls"}])"),
       ""},
  };
  for (const auto& c : cases) {
    auto response = read_chat_response(c.document);
    ASSERT_TRUE(response.has_value()) << c.document << "\n" << response.error().display();
    if (c.first_text) {
      ASSERT_FALSE(response->choices.empty());
      // display on content gives the same joined text that text_content gives.
      EXPECT_EQ(response->choices[0].message.content.display(), c.first_text);
    } else {
      EXPECT_TRUE(response->choices.empty());
    }
  }
  // The largest u64 for created and the largest u32 for a token count are accepted. One more,
  // 4294967296, is refused in the next test.
  auto extremes = read_chat_response(answer("[]", R"({"prompt_tokens":4294967295,"completion_tokens":0,"total_tokens":0})",
                                            "18446744073709551615"));
  ASSERT_TRUE(extremes.has_value());
  EXPECT_EQ(extremes->created, 18446744073709551615ull);
  EXPECT_EQ(extremes->usage.prompt_tokens, 4294967295u);
}

// Every key is required and matched with its case, so a Usage key does not stand in for usage.
// Numbers must be integers within the field's range. Content may be null or absent only for an
// assistant with at least one tool call; an empty tool_calls list is refused like a missing one.
TEST(ChatResponse, RefusesAnswersThatDoNot) {
  struct Case {
    std::string document;
    const char* message;
  } cases[] = {
      {R"({"id":"a","object":"o","created":1,"model":"q","choices":[]})", "missing field `usage`"},
      {R"({"id":"a","object":"o","created":1,"model":"q","choices":[],"Usage":{"prompt_tokens":1,"completion_tokens":1,"total_tokens":1}})",
       "missing field `usage`"},
      {answer("[]", "null"), "invalid type: null, expected struct Usage"},
      {answer("[]", R"({"prompt_tokens":1,"completion_tokens":2})"), "missing field `total_tokens`"},
      {answer("[]", R"({"prompt_tokens":12.0,"completion_tokens":2,"total_tokens":3})"),
       "invalid type: floating point `12.0`, expected u32"},
      {answer("[]", R"({"prompt_tokens":4294967296,"completion_tokens":2,"total_tokens":3})"),
       "invalid value: integer `4294967296`, expected u32"},
      {answer("[]", R"([1,2])"), "invalid length 2, expected struct Usage with 3 elements"},
      {answer("[]", R"({"prompt_tokens":1,"completion_tokens":2,"total_tokens":3})", "-1"),
       "invalid value: integer `-1`, expected u64"},
      {answer("[]", R"({"prompt_tokens":1,"completion_tokens":2,"total_tokens":3})", "1.5"),
       "invalid type: floating point `1.5`, expected u64"},
      {answer(R"([{"index":0,"message":{"role":"assistant","content":"x"},"finish_reason":null}])"),
       "invalid type: null, expected a string"},
      {answer(R"([{"index":0,"message":{"role":"assistant","content":"x"}}])"), "missing field `finish_reason`"},
      {answer(R"([{"index":0,"message":{"role":"assistant","content":null},"finish_reason":"stop"}])"),
       "data did not match any variant of untagged enum MessageContent"},
      {answer(R"([{"index":0,"message":{"role":"assistant","content":null,"tool_calls":[]},"finish_reason":"stop"}])"),
       "data did not match any variant of untagged enum MessageContent"},
      {answer(R"([{"index":0,"message":{"role":"user","tool_calls":[{"id":"c","type":"function","function":{"name":"f","arguments":"{}"}}]},"finish_reason":"stop"}])"),
       "missing field `content`"},
      {answer(R"([{"index":0,"message":{"role":"assistant","content":"x","tool_calls":[{"id":"c","type":"function","function":{"name":"f"}}]},"finish_reason":"stop"}])"),
       "missing field `arguments`"},
      {answer(R"([[0,["assistant","x",null,null,null]]])"),
       "invalid length 2, expected struct ChatCompletionChoice with 3 elements"},
      {R"(["a","o",0,"q",[]])", "invalid length 5, expected struct ChatCompletionResponse with 6 elements"},
      {answer("[]") + answer("[]"), "trailing characters"},
      {answer("[]") + " x", "trailing characters"},
      {"", "EOF while parsing a value"},
      {answer("[]").substr(0, 40), "EOF while parsing a string"},
      {answer("[]").substr(0, 47), "EOF while parsing a value"},
      {R"([])", "invalid length 0, expected struct ChatCompletionResponse with 6 elements"},
  };
  // Cut at 40 characters, the text ends inside the key created. Cut at 47, it ends just after that
  // key's closing quote. So the two truncations fail with different messages.
  for (const auto& c : cases) {
    auto response = read_chat_response(c.document);
    ASSERT_FALSE(response.has_value()) << c.document;
    EXPECT_EQ(response.error().message, c.message) << c.document;
  }
}

// display gives the message and position without a path. Traced: with usage set to null, the token
// null spans columns 83 to 86, and the error points at its last character.
TEST(ChatResponse, FailureDisplaysItsPositionWithoutAPath) {
  auto response = read_chat_response(answer("[]", "null"));
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().display(), "invalid type: null, expected struct Usage at line 1 column 86");
}

}  // namespace
}  // namespace quorvane
