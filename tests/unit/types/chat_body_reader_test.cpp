// The chat body intake: which bodies pass, and the status and exact text of every rejection.

#include "types/chat_body_reader.hpp"

#include <gtest/gtest.h>

#include <string>

#include "types/chat_json.hpp"

namespace quorvane {
namespace {

// Prefix of every 400 text, for bodies that are not well-formed JSON.
constexpr const char* kSyntax = "Failed to parse the request body as JSON: ";
// Prefix of every 422 text, for well-formed JSON that does not fit the request's fields.
constexpr const char* kData = "Failed to deserialize the JSON body into the target type: ";

// One refused body, with the status it must get and the error text that follows that status's
// prefix.
struct Rejected {
  const char* body;
  int status;
  std::string text;  // after the prefix of its status
};

class RejectedBody : public testing::TestWithParam<Rejected> {};

// Each case must fail and carry its status, and give exactly the prefix plus text. The body is
// streamed into every assertion so a failing case can be told apart.
TEST_P(RejectedBody, HasStatusAndText) {
  const Rejected& c = GetParam();
  auto result = read_chat_request_body(c.body);
  ASSERT_FALSE(result.has_value()) << c.body;
  EXPECT_EQ(result.error().status, c.status) << c.body;
  // Status 400 picks the syntax prefix. Any other status, 422 in every case here, picks the data
  // prefix.
  EXPECT_EQ(result.error().text, std::string(c.status == 400 ? kSyntax : kData) + c.text) << c.body;
}

// M wraps its argument in a request whose prefix is 25 characters. In M({"content":"hi"}) the
// message's closing brace falls at column 41, where the missing role is reported.
#define M(body) "{\"model\":\"m\",\"messages\":[" body "]}"
// TOP adds fields after an empty messages list and its prefix is 27 characters. So "max_tokens":-1
// starts at column 28 and ends at column 42, the position its error gives.
#define TOP(rest) "{\"model\":\"m\",\"messages\":[]," rest "}"

// Well-formed JSON that breaks the request's fields gets 422 with a path of keys and array
// indexes, such as messages[1], before the message. A missing field is placed at the closing brace
// of its object: column 2 for {}, column 13 for {"model":"m"}. An array is read as a record in
// field order. So ["m"] fails as length 1 against 10 elements, and a message array as length 4
// against 5.
INSTANTIATE_TEST_SUITE_P(
    RecordRules, RejectedBody,
    testing::Values(
        Rejected{"{}", 422, "missing field `model` at line 1 column 2"},
        Rejected{R"({"model":"m"})", 422, "missing field `messages` at line 1 column 13"},
        Rejected{R"({"Model":"m","messages":[]})", 422, "missing field `model` at line 1 column 27"},
        Rejected{M(R"({"role":"user","content":"hi"},{"role":"user"})"), 422,
                 "messages[1]: missing field `content` at line 1 column 71"},
        Rejected{M(R"({"content":"hi"})"), 422, "messages[0]: missing field `role` at line 1 column 41"},
        Rejected{M(R"({"role":"assistant2","content":"hi"})"), 422,
                 "messages[0].role: unknown variant `assistant2`, expected one of `system`, `user`, "
                 "`assistant`, `tool` at line 1 column 45"},
        Rejected{M(R"({"role":"User","content":"hi"})"), 422,
                 "messages[0].role: unknown variant `User`, expected one of `system`, `user`, "
                 "`assistant`, `tool` at line 1 column 39"},
        Rejected{M(R"({"role":{"admin":null},"content":"hi"})"), 422,
                 "messages[0].role: unknown variant `admin`, expected one of `system`, `user`, "
                 "`assistant`, `tool` at line 1 column 41"},
        Rejected{M(R"({"role":{"user":1},"content":"hi"})"), 422,
                 "messages[0].role.user: invalid type: integer `1`, expected unit at line 1 column 42"},
        Rejected{M(R"({"role":"user","role":"user","content":"hi"})"), 422,
                 "messages[0]: duplicate field `role` at line 1 column 46"},
        Rejected{TOP(R"("temperature":null,"temperature":0.5)"), 422,
                 "duplicate field `temperature` at line 1 column 59"},
        Rejected{TOP(R"("max_tokens":4294967296)"), 422,
                 "max_tokens: invalid value: integer `4294967296`, expected u32 at line 1 column 50"},
        Rejected{TOP(R"("max_tokens":-1)"), 422,
                 "max_tokens: invalid value: integer `-1`, expected u32 at line 1 column 42"},
        Rejected{TOP(R"("max_tokens":100.0)"), 422,
                 "max_tokens: invalid type: floating point `100.0`, expected u32 at line 1 column 45"},
        Rejected{TOP(R"("max_tokens":-0)"), 422,
                 "max_tokens: invalid type: floating point `-0.0`, expected u32 at line 1 column 42"},
        Rejected{TOP(R"("max_tokens":1e3)"), 422,
                 "max_tokens: invalid type: floating point `1000.0`, expected u32 at line 1 column 43"},
        Rejected{TOP(R"("max_tokens":"5")"), 422,
                 "max_tokens: invalid type: string \"5\", expected u32 at line 1 column 43"},
        Rejected{TOP(R"("stream":1)"), 422,
                 "stream: invalid type: integer `1`, expected a boolean at line 1 column 37"},
        Rejected{TOP(R"("temperature":"hot")"), 422,
                 "temperature: invalid type: string \"hot\", expected f32 at line 1 column 46"},
        Rejected{TOP(R"("stop":"a\"b\n")"), 422,
                 R"(stop: invalid type: string "a\"b\n", expected a sequence at line 1 column 42)"},
        Rejected{TOP(R"("stop":[1])"), 422,
                 "stop[0]: invalid type: integer `1`, expected a string at line 1 column 36"},
        Rejected{TOP(R"("stream_options":{})"), 422,
                 "stream_options: missing field `include_usage` at line 1 column 46"},
        Rejected{TOP(R"("stream_options":[])"), 422,
                 "stream_options: invalid length 0, expected struct StreamOptions with 1 element at line 1 "
                 "column 46"},
        Rejected{R"({"model":null,"messages":[]})", 422,
                 "model: invalid type: null, expected a string at line 1 column 13"},
        Rejected{R"({"model":"m","messages":{}})", 422,
                 "messages: invalid type: map, expected a sequence at line 1 column 24"},
        Rejected{R"("request")", 422,
                 "invalid type: string \"request\", expected struct ChatCompletionRequest at line 1 column 9"},
        Rejected{R"(["m"])", 422,
                 "invalid length 1, expected struct ChatCompletionRequest with 10 elements at line 1 column 5"},
        Rejected{M(R"(["user","hi",null,null])"), 422,
                 "messages[0]: invalid length 4, expected struct ChatMessage with 5 elements at line 1 "
                 "column 48"},
        Rejected{M(R"(7)"), 422,
                 "messages[0]: invalid type: integer `7`, expected struct ChatMessage at line 1 column 26"}));

// Values that fit none of the accepted forms of message content or tool_choice all share one text
// naming the untagged enum. The text does not say which form came closest.
INSTANTIATE_TEST_SUITE_P(
    Choices, RejectedBody,
    testing::Values(
        Rejected{M(R"({"role":"user","content":null})"), 422,
                 "messages[0].content: data did not match any variant of untagged enum MessageContent at "
                 "line 1 column 55"},
        Rejected{M(R"({"content":5,"role":"user"})"), 422,
                 "messages[0].content: data did not match any variant of untagged enum MessageContent at "
                 "line 1 column 37"},
        Rejected{M(R"({"role":"user","content":{"text":"a"}})"), 422,
                 "messages[0].content: data did not match any variant of untagged enum MessageContent at "
                 "line 1 column 63"},
        Rejected{M(R"({"role":"user","content":[{"type":"video","text":"a"}]})"), 422,
                 "messages[0].content: data did not match any variant of untagged enum MessageContent at "
                 "line 1 column 80"},
        Rejected{M(R"(["assistant",null,null,null,[]])"), 422,
                 "messages[0][1]: data did not match any variant of untagged enum MessageContent at line 1 "
                 "column 43"},
        Rejected{TOP(R"("tool_choice":1)"), 422,
                 "tool_choice: data did not match any variant of untagged enum ToolChoice at line 1 column 43"},
        Rejected{TOP(R"("tool_choice":{"type":"function"})"), 422,
                 "tool_choice: data did not match any variant of untagged enum ToolChoice at line 1 column 61"},
        Rejected{TOP(R"("tool_choice":{"type":"function","function":{}})"), 422,
                 "tool_choice: data did not match any variant of untagged enum ToolChoice at line 1 column 75"}));

// Syntax failures are 400, with the path of the value being read when reading stopped.
// {"model":["m" is 422 because the wrong type is found before the input runs out. The cases also
// cover escapes, surrogate pairs, raw bytes, control characters, number forms and out-of-range
// floats.
INSTANTIATE_TEST_SUITE_P(
    MalformedJson, RejectedBody,
    testing::Values(
        Rejected{"", 400, "EOF while parsing a value at line 1 column 0"},
        Rejected{"  \n", 400, "EOF while parsing a value at line 2 column 0"},
        Rejected{"{", 400, "EOF while parsing an object at line 1 column 1"},
        Rejected{R"({"model":"m",)", 400, "EOF while parsing a value at line 1 column 13"},
        Rejected{R"({"model":"m")", 400, "EOF while parsing an object at line 1 column 12"},
        Rejected{R"({"model":"m)", 400, "model: EOF while parsing a string at line 1 column 11"},
        Rejected{R"({"model":["m")", 422, "model: invalid type: sequence, expected a string at line 1 column 9"},
        Rejected{M(R"({"role":null,"content":"hi"})"), 400, "messages[0].role: expected value at line 1 column 34"},
        Rejected{M(R"({"role":7,"content":"hi"})"), 400, "messages[0].role: expected value at line 1 column 34"},
        Rejected{M(R"({"role":{"user":null,"system":null},"content":"hi"})"), 400,
                 "messages[0].role: expected value at line 1 column 45"},
        Rejected{M(R"({"role":"user","content":"hi"},)"), 400, "messages: trailing comma at line 1 column 57"},
        Rejected{M(R"(["user","hi",null,null,null,1])"), 400,
                 "messages[0]: trailing characters at line 1 column 54"},
        Rejected{R"({"model":"m",})", 400, "trailing comma at line 1 column 14"},
        Rejected{R"({"model":"m" "x"})", 400, "expected `,` or `}` at line 1 column 14"},
        Rejected{R"({model:"m"})", 400, "key must be a string at line 1 column 2"},
        Rejected{M(R"({"role":"user","content":"a"} {})"), 400, "messages: expected `,` or `]` at line 1 column 56"},
        Rejected{R"({"model":nul})", 400, "model: expected ident at line 1 column 13"},
        Rejected{R"({"model":tru,"messages":[]})", 400, "model: expected ident at line 1 column 13"},
        Rejected{R"({"model":"\x"})", 400, "model: invalid escape at line 1 column 12"},
        Rejected{R"({"model":"\u12G4"})", 400, "model: invalid escape at line 1 column 15"},
        Rejected{R"({"model":"\u12)", 400, "model: EOF while parsing a string at line 1 column 14"},
        Rejected{R"({"model":"\ud800"})", 400, "model: unexpected end of hex escape at line 1 column 17"},
        Rejected{R"({"model":"\ud800\n"})", 400, "model: unexpected end of hex escape at line 1 column 18"},
        Rejected{R"({"model":"\udc00"})", 400, "model: lone leading surrogate in hex escape at line 1 column 16"},
        Rejected{R"({"model":"\ud800\u0041"})", 400,
                 "model: lone leading surrogate in hex escape at line 1 column 22"},
        Rejected{"{\"model\":\"a\xff\"}", 400, "model: invalid unicode code point at line 1 column 13"},
        Rejected{"{\"model\":\"a\x01\"}", 400,
                 "model: control character (\\u0000-\\u001F) found while parsing a string at line 1 column 12"},
        Rejected{"{\"mo\xff" "del\":1}", 400, "invalid unicode code point at line 1 column 9"},
        Rejected{R"({"model":01})", 400, "model: invalid number at line 1 column 11"},
        Rejected{R"({"model":-x})", 400, "model: invalid number at line 1 column 11"},
        Rejected{R"({"model":1.})", 400, "model: invalid number at line 1 column 12"},
        Rejected{R"({"model":1e})", 400, "model: invalid number at line 1 column 12"},
        Rejected{TOP(R"("temperature":1e400)"), 400, "temperature: number out of range at line 1 column 46"},
        Rejected{TOP(R"("temperature":-1e309)"), 400, "temperature: number out of range at line 1 column 47"},
        Rejected{R"({"model":"m",
"messages":[
  {"role":"user","content":"hi"},
  {"role":"user","content":"hi"
])", 400, "messages[1].?: expected `,` or `}` at line 5 column 1"},
        Rejected{TOP(R"("x":[1,2,{"a":[}]})"), 400, "x: expected value at line 1 column 43"},
        Rejected{TOP(R"("x":[1,])"), 400, "x: expected value at line 1 column 35"},
        Rejected{TOP(R"("x":{"a":1,})"), 400, "x: key must be a string at line 1 column 39"},
        Rejected{TOP(R"("x":"a)"), 400, "x: EOF while parsing a string at line 1 column 34"},
        Rejected{TOP(R"("x":[1 2])"), 400, "x: expected `,` or `]` at line 1 column 35"},
        Rejected{TOP(R"("x":{"a" 1})"), 400, "x: expected `:` at line 1 column 37"},
        Rejected{M(R"({"role":"user","content":[{"type":"text","text":"a\q"}]})"), 400,
                 "messages[0].content[0].text: invalid escape at line 1 column 77"},
        Rejected{M(R"({"role":"user","content":[{"type":"video"},{"x":1e999}]})"), 400,
                 "messages[0].content[1].x: number out of range at line 1 column 78"}));

// The content of a message that matches no form, at `path`, then "line 1 column 40" or the like.
std::string no_match(const char* path, const char* position) {
  // For M({"content":null,...}) the null ends at column 40: 25 for the wrapper, 1 for the brace,
  // 10 for "content": and 4 for null. That is where such a failure is placed.
  return std::string(path) + ": data did not match any variant of untagged enum MessageContent at " + position;
}

// CALL is 70 characters. In M({"role":"user","tool_calls":[CALL]}) the message closes at
// 25+15+13+1+70+1+1=126, where the missing content is reported.
#define CALL R"({"id":"c1","type":"function","function":{"name":"f","arguments":"{}"}})"

// Only an assistant message that carries a tool call may leave its content null or out. Every other
// one is refused with the text and at the position it always was, wherever role and tool calls
// stand.
INSTANTIATE_TEST_SUITE_P(
    ContentNullOrMissing, RejectedBody,
    testing::Values(
        // Each role, null or absent, with and without tool calls.
        Rejected{M(R"({"role":"system","content":null,"tool_calls":[)" CALL "]}"), 422,
                 no_match("messages[0].content", "line 1 column 56")},
        Rejected{M(R"({"role":"user","content":null,"tool_calls":[)" CALL "]}"), 422,
                 no_match("messages[0].content", "line 1 column 54")},
        Rejected{M(R"({"role":"tool","content":null,"tool_call_id":"c1"})"), 422,
                 no_match("messages[0].content", "line 1 column 54")},
        Rejected{M(R"({"role":"assistant","content":null})"), 422, no_match("messages[0].content", "line 1 column 60")},
        Rejected{M(R"({"role":"assistant","content":null,"tool_calls":null})"), 422,
                 no_match("messages[0].content", "line 1 column 59")},
        Rejected{M(R"({"role":"assistant","content":null,"tool_calls":[]})"), 422,
                 no_match("messages[0].content", "line 1 column 59")},
        Rejected{M(R"({"role":"user","tool_calls":[)" CALL "]}"), 422,
                 "messages[0]: missing field `content` at line 1 column 126"},
        Rejected{M(R"({"role":"assistant"})"), 422, "messages[0]: missing field `content` at line 1 column 45"},
        Rejected{M(R"({"role":"assistant","tool_calls":null})"), 422,
                 "messages[0]: missing field `content` at line 1 column 63"},
        Rejected{M(R"({"role":"assistant","tool_calls":[]})"), 422,
                 "messages[0]: missing field `content` at line 1 column 61"},
        // Role and tool calls after the content.
        Rejected{M(R"({"content":null,"role":"user","tool_calls":[)" CALL "]}"), 422,
                 no_match("messages[0].content", "line 1 column 40")},
        Rejected{M(R"({"tool_calls":[)" CALL R"(],"content":null,"role":"system"})"), 422,
                 no_match("messages[0].content", "line 1 column 126")},
        Rejected{M(R"({"tool_calls":[)" CALL R"(],"role":"tool"})"), 422,
                 "messages[0]: missing field `content` at line 1 column 126"},
        // Array form: the position is past the null, past a comma and white space, or past the bracket.
        Rejected{M(R"(["user",null,null,null,[)" CALL "]]"), 422, no_match("messages[0][1]", "line 1 column 38")},
        Rejected{M(R"(["assistant",null,null,null,[]])"), 422, no_match("messages[0][1]", "line 1 column 43")},
        Rejected{M(R"(["tool" , null , null,"c1",null])"), 422, no_match("messages[0][1]", "line 1 column 42")},
        Rejected{M(R"(["assistant",null])"), 422, no_match("messages[0][1]", "line 1 column 43")},
        Rejected{"{\"model\":\"m\",\"messages\":[{\"role\":\"user\",\"content\":null \n , \"name\":\"n\"}]}", 422,
                 no_match("messages[0].content", "line 2 column 1")},
        Rejected{"{\"model\":\"m\",\"messages\":[{\"role\":\"assistant\",\"content\":null \n }]}", 422,
                 no_match("messages[0].content", "line 2 column 2")},
        // A later failure in the same message gives way to the null that came before it...
        Rejected{M(R"({"role":"user","content":null,"name":5})"), 422, no_match("messages[0].content", "line 1 column 54")},
        Rejected{M(R"({"role":"assistant","content":null,"tool_calls":[{"id":"c1"}]})"), 422,
                 no_match("messages[0].content", "line 1 column 59")},
        Rejected{M(R"({"role":"assistant","content":null,"tool_calls":5})"), 422,
                 no_match("messages[0].content", "line 1 column 59")},
        Rejected{M(R"({"content":null,"tool_calls":[)" CALL R"(],"role":"assistant2"})"), 422,
                 no_match("messages[0].content", "line 1 column 40")},
        Rejected{M(R"({"content":null,"tool_calls":[)" CALL "]}"), 422, no_match("messages[0].content", "line 1 column 40")},
        Rejected{M(R"({"content":null,"role":"assistant","role":"assistant","tool_calls":[)" CALL "]}"), 422,
                 no_match("messages[0].content", "line 1 column 40")},
        Rejected{M(R"({"role":"user","content":null,"content":"x"})"), 422,
                 no_match("messages[0].content", "line 1 column 54")},
        Rejected{M(R"(["user",null,null,null,null,5])"), 422, no_match("messages[0][1]", "line 1 column 38")},
        Rejected{R"({"model":"m","messages":[{"role":"user","content":null)", 422,
                 no_match("messages[0].content", "line 1 column 54")},
        // ...unless the message has shown by then that it may go without content.
        Rejected{M(R"({"role":"assistant","content":null,"tool_calls":[)" CALL "," CALL R"(],"tool_calls":null})"),
                 422, "messages[0]: duplicate field `tool_calls` at line 1 column 229"},
        Rejected{M(R"({"role":"assistant","content":null,"tool_calls":[)" CALL R"(,5]})"), 422,
                 "messages[0].tool_calls[1]: invalid type: integer `5`, expected struct ToolCall at line 1 column 146"},
        Rejected{M(R"(["assistant",null,null,null,[)" CALL "],5]"), 400,
                 "messages[0]: trailing characters at line 1 column 127"}));

// A key whose colon is missing or cut off is the failure of its object; the key joins the path only
// once its value begins.
INSTANTIATE_TEST_SUITE_P(
    KeyWithoutItsValue, RejectedBody,
    testing::Values(
        Rejected{R"({"model")", 400, "EOF while parsing an object at line 1 column 8"},
        Rejected{R"({"model" "x"})", 400, "expected `:` at line 1 column 10"},
        Rejected{R"({"model":)", 400, "model: EOF while parsing a value at line 1 column 9"},
        Rejected{R"({"model":"m","messages":[{"role")", 400,
                 "messages[0]: EOF while parsing an object at line 1 column 32"},
        Rejected{R"({"model":"m","messages":[{"role":)", 400,
                 "messages[0].role: EOF while parsing a value at line 1 column 33"},
        Rejected{M(R"({"role":{"user")"), 400, "messages[0].role: expected `:` at line 1 column 41"},
        Rejected{R"({"model":"m","unknown" 1})", 400, "expected `:` at line 1 column 24"},
        Rejected{TOP(R"("tools":[{"type":"function","function":{"name":"f","parameters":{"a" 1}}}])"), 400,
                 "tools[0].function.parameters: expected `:` at line 1 column 97"}));

#undef M
#undef TOP
#undef CALL

// A request is read from the first complete value. Whitespace before it and anything after it,
// even bytes that are not UTF-8, do not cause a failure.
TEST(ChatBodyReader, ReadsAValidRequestAndIgnoresWhatFollowsIt) {
  for (const char* body : {R"({"model":"m","messages":[]})", R"(  {"model":"m","messages":[]}garbage{)",
                           "{\"model\":\"m\",\"messages\":[]}\xff\xfe"}) {
    auto result = read_chat_request_body(body);
    // The body is printed on failure so the three inputs can be told apart.
    ASSERT_TRUE(result.has_value()) << body;
    EXPECT_EQ(result->model, "m");
    EXPECT_TRUE(result->messages.empty());
  }
}

// Levels: request object 1, tools 2, the tool 3, its function 4, then the parameters' arrays.
std::string body_with_parameters_depth(int arrays) {
  // The text before the arrays is 109 characters, so the nth '[' sits at column 109+n. With n
  // arrays the deepest level read is 4+n.
  return R"({"model":"m","messages":[],"tools":[{"type":"function","function":{"name":"f","description":"d","parameters":)" +
         std::string(static_cast<std::size_t>(arrays), '[') + std::string(static_cast<std::size_t>(arrays), ']') +
         "}}]}";
}

TEST(ChatBodyReader, NestingLimitIs127LevelsOfWhatIsRead) {
  // 123 arrays make 127 levels, the most that is accepted.
  auto deepest = read_chat_request_body(body_with_parameters_depth(123));
  ASSERT_TRUE(deepest.has_value()) << deepest.error().text;

  // With 124 arrays the 124th '[' would open level 128; it sits at column 109+124=233.
  auto too_deep = read_chat_request_body(body_with_parameters_depth(124));
  ASSERT_FALSE(too_deep.has_value());
  EXPECT_EQ(too_deep.error().status, 400);
  const std::string path = "tools[0].function.parameters";
  std::string expected_path = path;
  // Each of the 123 arrays already entered adds a [0] to the path before the one that is refused.
  for (int i = 0; i < 123; ++i) expected_path += "[0]";
  EXPECT_EQ(too_deep.error().text, std::string(kSyntax) + expected_path +
                                       ": recursion limit exceeded at line 1 column 233");
}

TEST(ChatBodyReader, SkippedValuesHaveNoDepthLimit) {
  // A million levels inside an unknown key: passed over without recursion.
  const std::size_t depth = 1'000'000;
  // A million '[' then a million ']' under an unknown key, placed before messages. The reader has
  // to pass over it and still find messages after it.
  std::string body = R"({"model":"m","unknown":)" + std::string(depth, '[') + std::string(depth, ']') +
                     R"(,"messages":[]})";
  auto result = read_chat_request_body(body);
  ASSERT_TRUE(result.has_value()) << result.error().text;

  // The same depth again with nested objects, each holding the key "a" and ending in the number 1.
  std::string objects = R"({"model":"m","messages":[],"x":)";
  for (std::size_t i = 0; i < depth; ++i) objects += "{\"a\":";
  objects += "1";
  objects += std::string(depth, '}');
  objects += "}";
  // Both deep bodies must be accepted, since neither value is part of the request's fields.
  EXPECT_TRUE(read_chat_request_body(objects).has_value());

  // Unclosed: a syntax failure, not a crash.
  auto unclosed = read_chat_request_body(R"({"model":"m","messages":[],"x":)" + std::string(depth, '['));
  // The text up to the colon after "x" is 31 characters, so the last '[' and the end of input fall
  // at column 31+depth.
  ASSERT_FALSE(unclosed.has_value());
  EXPECT_EQ(unclosed.error().text, std::string(kSyntax) + "x: EOF while parsing a list at line 1 column " +
                                       std::to_string(31 + depth));
}

TEST(ChatBodyReader, SkippedValuesAreCheckedForSyntaxOnly) {
  // Out-of-range numbers, invalid UTF-8 and lone surrogates pass inside an unknown key.
  const std::string body = "{\"model\":\"m\",\"messages\":[],\"x\":[1e999,\"\xff\",\"\\udc00\"],"
                           "\"y\":{\"\xfe\":-0}}";
  EXPECT_TRUE(read_chat_request_body(body).has_value());
  // Control characters are still syntax failures there, reported at the character itself.
  auto control = read_chat_request_body("{\"x\":\"a\x01\"}");
  ASSERT_FALSE(control.has_value());
  // This body has neither model nor messages, yet the text carries the syntax prefix. The control
  // character is reported as a 400 before any missing-field check.
  EXPECT_EQ(control.error().text,
            std::string(kSyntax) + "x: control character (\\u0000-\\u001F) found while parsing a string at line 1 column 7");
}

}  // namespace
}  // namespace quorvane
