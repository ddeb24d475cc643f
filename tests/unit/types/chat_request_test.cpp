// Reading and writing chat requests: what a request sent on keeps and what it loses.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "types/chat_json.hpp"

namespace quorvane {
namespace {

// Reads a body that the test expects to succeed. The check is an EXPECT because gtest's ASSERT
// macros need a void function. On failure it returns an empty request, so the caller can go on and
// report its own mismatch.
ChatCompletionRequest read_ok(const std::string& body) {
  auto request = read_chat_request(body);
  EXPECT_TRUE(request.has_value()) << body << "\n" << (request ? "" : request.error().display_with_path());
  return request ? *request : ChatCompletionRequest{};
}

// Reads and then writes again, so the result shows what a request keeps when it is sent on. A body
// that fails to read is reported, then written as an empty request.
std::string round_trip(const std::string& body) { return write_chat_request(read_ok(body)); }

// One case: the body that is read in, and the exact text the writer must produce from it.
struct RoundTrip {
  const char* body;
  const char* written;
};

class RequestRoundTrip : public testing::TestWithParam<RoundTrip> {};

// The written text is compared byte for byte, so key order, number forms and escapes all count.
TEST_P(RequestRoundTrip, IsWrittenInDeclarationOrderWithoutWhatTheRecordsDoNotHold) {
  EXPECT_EQ(round_trip(GetParam().body), GetParam().written);
}

// In the array form, request fields sit by position in declaration order: model, messages,
// temperature, top_p, max_tokens, stream, stream_options, tools, tool_choice, stop. So [true] in
// the seventh slot is stream_options with include_usage true. A message array is role, content,
// name, tool_call_id, tool_calls. In parts, a numeric type picks the kind by index: 0 is text, 1
// is image_url. Traced: 1e39 is above the f32 maximum, so top_p reads as infinity and is written
// as null, while -1e-50 underflows to -0.0.
INSTANTIATE_TEST_SUITE_P(
    Cases, RequestRoundTrip,
    testing::Values(
        RoundTrip{R"({"messages":[],"model":"m"})", R"({"model":"m","messages":[]})"},
        // Unknown keys at every level, nulls of optionals, white space and key order are dropped.
        RoundTrip{R"( { "stop" : null , "user":"u","messages":[{"name":null,"content":"hi","role":"user",
                     "extra":{"a":[1,2]}}], "model":"m", "n": 2, "Model": "x" } )",
                  R"({"model":"m","messages":[{"role":"user","content":"hi"}]})"},
        // Every key, in declaration order.
        RoundTrip{R"({"stop":["a","b"],"tool_choice":"auto","tools":[],"stream_options":{"include_usage":false},
                     "stream":true,"max_tokens":7,"top_p":0.9,"temperature":0.7,"messages":[
                     {"tool_calls":[{"function":{"arguments":"{\"a\": 1}","name":"f"},"type":"function","id":"c1"}],
                      "tool_call_id":"t","name":"n","content":"","role":"assistant"}],"model":"m"})",
                  R"({"model":"m","messages":[{"role":"assistant","content":"","name":"n","tool_call_id":"t",)"
                  R"("tool_calls":[{"id":"c1","type":"function","function":{"name":"f","arguments":"{\"a\": 1}"}}]}],)"
                  R"("temperature":0.7,"top_p":0.9,"max_tokens":7,"stream":true,)"
                  R"("stream_options":{"include_usage":false},"tools":[],"tool_choice":"auto","stop":["a","b"]})"},
        // Parts keep their form; part and image members beyond the record are dropped.
        RoundTrip{R"({"model":"m","messages":[{"role":"user","content":[{"text":"a","type":"text","x":1},
                     {"type":1,"image_url":{"detail":"low","url":"U","y":2}},["image_url",["V",null]],
                     [0,"b"],{"type":"image_url","image_url":{"url":"W","detail":null}}]},
                     {"role":"system","content":[]}]})",
                  R"({"model":"m","messages":[{"role":"user","content":[{"type":"text","text":"a"},)"
                  R"({"type":"image_url","image_url":{"url":"U","detail":"low"}},)"
                  R"({"type":"image_url","image_url":{"url":"V"}},{"type":"text","text":"b"},)"
                  R"({"type":"image_url","image_url":{"url":"W"}}]},{"role":"system","content":[]}]})"},
        // Array forms are written as objects; a role object names the role.
        RoundTrip{R"(["m",[["tool","x",null,"id",null],{"role":{"user":null},"content":"y"}],null,null,null,null,
                     [true],null,null,null])",
                  R"({"model":"m","messages":[{"role":"tool","content":"x","tool_call_id":"id"},)"
                  R"({"role":"user","content":"y"}],"stream_options":{"include_usage":true}})"},
        // Escapes are decoded on reading and written by the writer's own rule.
        RoundTrip{R"({"model":"\u006d\/\u00e9\ud83d\ude00","messages":[{"role":"us\u0065r","content":"a\tb\nc\u0001\u001f\"\\ é/\u007f"}]})",
                  "{\"model\":\"m/\xc3\xa9\xf0\x9f\x98\x80\",\"messages\":[{\"role\":\"user\",\"content\":"
                  "\"a\\tb\\nc\\u0001\\u001f\\\"\\\\ \xc3\xa9/\x7f\"}]}"},
        // Numbers: shortest f32 digits, integers as integers, f32 overflow as null.
        RoundTrip{R"({"model":"m","messages":[],"temperature":1,"top_p":1e39})",
                  R"({"model":"m","messages":[],"temperature":1.0,"top_p":null})"},
        RoundTrip{R"({"model":"m","messages":[],"temperature":0.1,"top_p":-1e-50,"max_tokens":0})",
                  R"({"model":"m","messages":[],"temperature":0.1,"top_p":-0.0,"max_tokens":0})"},
        RoundTrip{R"({"model":"m","messages":[],"temperature":3.4028235e38,"top_p":-3.40282357e38})",
                  R"({"model":"m","messages":[],"temperature":3.4028235e+38,"top_p":null})"},
        RoundTrip{R"({"model":"m","messages":[],"temperature":1.00000005960464477539062500001,)"
                  R"("top_p":340282356779733661637539395458142568447})",
                  R"({"model":"m","messages":[],"temperature":1.0000001,"top_p":3.4028235e+38})"}));

// Each number is rounded once, straight to the nearest f32, with ties to even. Traced:
// 1.000000059604644775390625 is exactly 1 + 2^-24, halfway between 1 and the next f32, 1 + 2^-23,
// so it ties to the even 1.0. Any digit past that halfway point gives 1.0000001f. Likewise
// 16777217 is 2^24 + 1, halfway between 2^24 and 2^24 + 2, and ties down to 16777216.
TEST(ChatRequest, FloatsAreTheNearestF32OfTheirDigits) {
  constexpr float kMax = std::numeric_limits<float>::max();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  // Halfway points of f32 where the nearest double would round the other way.
  const std::pair<const char*, float> cases[] = {
      {"0.7", 0.7f},
      {"-1e39", -kInf},
      {"1.00000005960464477539062500001", 1.0000001f},
      {"1.000000059604644775390625", 1.0f},
      {"-1.0000000596046448", -1.0000001f},
      {"340282356779733661637539395458142568447", kMax},  // an integer beyond u64
      {"3.40282356779733661637539395458142568447e38", kMax},
      {"340282356779733661637539395458142568448", kInf},  // 2^128 - 2^103, the halfway point
      {"3.4028235677973362e38", kMax},
      {"16777217", 16777216.0f},
      {"-9223372036854775809", -9223372036854775808.0f},
  };
  // Past the largest f32, rounding goes to infinity only from the halfway point 2^128 - 2^103
  // upward. One unit below it still gives the maximum, and -1e39 gives negative infinity rather
  // than a refusal.
  for (const auto& [number, value] : cases) {
    // Temperature is the field under test; the rest is the smallest body that reads.
    auto request = read_ok(std::string(R"({"model":"m","messages":[],"temperature":)") + number + "}");
    EXPECT_EQ(*request.temperature, value) << number;
  }
}

// Repeated unknown keys are skipped each time rather than refused. A null tool_calls counts as no
// tool calls, so the assistant message must still carry content, here an empty part list.
TEST(ChatRequest, UnknownKeysMayRepeatAndAnAssistantWithoutToolCallsStillNeedsContent) {
  auto request = read_ok(R"({"x":1,"x":{"y":[]},"model":"m","messages":[{"role":"assistant","content":[],
                            "tool_calls":null}]})");
  ASSERT_EQ(request.messages.size(), 1u);
  EXPECT_FALSE(request.messages[0].tool_calls.has_value());
  EXPECT_TRUE(request.messages[0].content.parts().empty());

  // An empty tool_calls list does not let content be left out; the reader still reports the field
  // as missing.
  auto missing = read_chat_request(R"({"model":"m","messages":[{"role":"assistant","tool_calls":[]}]})");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "missing field `content`");
}

// An assistant message that carries a tool call, with its content null or left out, in any order
// and in the array form: held without content and written with a null content after its role.
TEST(ChatRequest, AnAssistantWithToolCallsMayHaveNoContent) {
  // One call in its written form. It is also read as input, so reading and then writing it must
  // give back the same text.
  const std::string call = R"({"id":"c1","type":"function","function":{"name":"f","arguments":"{}"}})";
  // An assistant message without content is written with content null right after role, whatever
  // order or form it arrived in.
  const std::string written = R"({"role":"assistant","content":null,"tool_calls":[)" + call + "]}";
  // The forms covered are content null, content left out, keys reversed, a role given as an
  // object, an unknown null key, and the positional array form.
  for (const std::string& message : {
           R"({"role":"assistant","content":null,"tool_calls":[)" + call + "]}",
           R"({"tool_calls":[)" + call + R"(],"content":null,"role":"assistant"})",
           R"({"content":null,"name":null,"role":{"assistant":null},"tool_calls":[)" + call + "]}",
           R"({"role":"assistant","tool_calls":[)" + call + "]}",
           R"({"tool_calls":[)" + call + R"(],"refusal":null,"role":"assistant"})",
           R"(["assistant",null,null,null,[)" + call + "]]",
       }) {
    const std::string body = R"({"model":"m","messages":[)" + message + "]}";
    auto request = read_ok(body);
    ASSERT_EQ(request.messages.size(), 1u) << message;
    // is_none marks absent content, which differs from an empty string or an empty part list.
    EXPECT_TRUE(request.messages[0].content.is_none()) << message;
    EXPECT_EQ(write_chat_request(request), R"({"model":"m","messages":[)" + written + "]}") << message;
  }

  // Built with the fields in the order role, content, name, tool_call_id, tool_calls. The empty
  // name is not written, as the expected text shows.
  ChatMessage built{Role::Assistant, MessageContent::none(), {}, "t1", std::vector<ToolCall>{{"c1", "function", {"f", "{}"}}}};
  EXPECT_EQ(write_chat_message(built), R"({"role":"assistant","content":null,"tool_call_id":"t1","tool_calls":[)" + call + "]}");
  // Writing and reading back yields an equal message, so the null content survives both
  // directions.
  auto again = read_chat_message(write_chat_message(built));
  ASSERT_TRUE(again.has_value()) << again.error().display();
  EXPECT_EQ(*again, built);
  EXPECT_TRUE(built.clone().content.is_none());
}

// Whatever is wrong inside a part, the error belongs to the content, at the content's path.
// Content is read as either a string or a part list, and here neither form matches.
TEST(ChatRequest, PartsNeedExactlyOneTypeAndTheirKindsMember) {
  const std::string prefix = R"({"model":"m","messages":[{"role":"user","content":[)";
  // A numeric type picks a kind only as 0 or 1, so 2 and -0 are refused. Type names are matched
  // with their case.
  for (const char* part : {
           R"({"text":"a"})",                                      // no type
           R"({"type":"text","type":"text","text":"a"})",          // type twice
           R"({"type":"text","text":"a","text":"b"})",             // member twice
           R"({"type":"text","text":1})",                          // member of the wrong kind
           R"({"type":"image_url","text":"a"})",                   // the other kind's member
           R"({"type":2,"text":"a"})", R"({"type":-0,"text":"a"})", R"({"type":"Text","text":"a"})",
           R"({"type":"image_url","image_url":{"detail":"x"}})",   // image without url
           R"({"type":"image_url","image_url":{"url":"u","detail":1}})",
           R"({"type":"image_url","image_url":["u"]})", R"(["text"])", R"(["text","a","b"])", R"([])",
           R"("text")", R"(null)"}) {
    // Each bad part is the only element of a user message's content list.
    auto request = read_chat_request(prefix + part + "]}]}");
    ASSERT_FALSE(request.has_value()) << part;
    EXPECT_EQ(request.error().message, "data did not match any variant of untagged enum MessageContent") << part;
    EXPECT_EQ(request.error().path, "messages[0].content") << part;
  }
}

// Changing the original after the clone must leave the copy untouched, so tool calls and parts
// must not be shared.
TEST(ChatRequest, MessageCloneIsDeep) {
  auto request = read_ok(R"({"model":"m","messages":[{"role":"assistant","content":[{"type":"text","text":"a"}],
      "name":"n","tool_calls":[{"id":"1","type":"function","function":{"name":"f","arguments":"{}"}}]}]})");
  ChatMessage copy = request.messages[0].clone();
  request.messages[0].tool_calls->front().function.arguments = "changed";
  EXPECT_EQ(copy.tool_calls->front().function.arguments, "{}");
  // text_if is dereferenced because the first part here is known to be text.
  EXPECT_EQ(copy.content.parts().front().text_if()->compare("a"), 0);
  EXPECT_EQ(write_chat_message(copy),
            R"({"role":"assistant","content":[{"type":"text","text":"a"}],"name":"n",)"
            R"("tool_calls":[{"id":"1","type":"function","function":{"name":"f","arguments":"{}"}}]})");
}

// The two-argument writer appends after what the buffer already holds. Unset optional fields are
// left out, while stream is written because it was set, even though it was set to false.
TEST(ChatRequest, WritingARequestBuiltInCodeAppendsToTheBuffer) {
  ChatCompletionRequest request;
  request.model = "local";
  request.messages.push_back(ChatMessage{Role::System, MessageContent("be brief"), {}, {}, {}});
  request.stream = false;
  std::string out = "prefix:";
  write_chat_request(request, out);
  EXPECT_EQ(out, R"(prefix:{"model":"local","messages":[{"role":"system","content":"be brief"}],"stream":false})");
}

}  // namespace
}  // namespace quorvane
