/*
 * Checks how a model's answer to the classifier prompt is read. The prompt text itself is pinned,
 * cut_json_text picks the JSON out of prose or a code fence, and parse_llm_classification turns it
 * into an IntentClassification. Parsing is lenient about members but fails with an Intent error
 * when the cut text is not one readable JSON value.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "intent/llm_classification.hpp"

namespace quorvane {
namespace {

TEST(ClassifierPrompt, IsTheFixedText) {
  // The size and both ends are pinned, so any edit to the prompt shows up here.
  EXPECT_EQ(INTENT_CLASSIFIER_PROMPT.size(), 872u);
  EXPECT_TRUE(INTENT_CLASSIFIER_PROMPT.starts_with("You are an intent classifier for a code assistant.\n"));
  EXPECT_TRUE(INTENT_CLASSIFIER_PROMPT.ends_with("\n\nOnly output the JSON, nothing else."));
}

TEST(CutJsonText, Rules) {
  struct Case {
    const char* name;
    std::string answer;
    std::string expected;
  };
  // A lower-case ```json opener comes first: the cut starts at the first brace or bracket after it
  // and stops before a closing fence run, keeping inner line breaks. Without a fence, a
  // first-brace-to-last-brace span wins over brackets, so an array holding one object yields the
  // object. With neither pair in order, the trimmed whole answer is returned, with Unicode blanks
  // trimmed too.
  const std::vector<Case> cases = {
      {"bare object", R"({"a":1})", R"({"a":1})"},
      {"prose around", "Sure! {\"a\":{\"b\":2}} hope it helps", R"({"a":{"b":2}})"},
      {"fenced", "```json\n{\"a\":1}\n  \n```\nbye", "{\"a\":1}\n  \n"},
      {"fenced without closing run", "```json {\"a\":1}", "{\"a\":1}"},
      {"fenced cut from brace despite bracket", "```json\n{\"r\":\"[x]\"}\n```", "{\"r\":\"[x]\"}\n"},
      {"fenced array", "```json\n[1, 2]\n```", "[1, 2]\n"},
      {"fenced brace after prose bracket", "[note] ```json {\"a\":1}```", "{\"a\":1}"},
      {"fence without brackets uses the whole answer", "{\"a\":1} ```json nothing", "{\"a\":1}"},
      {"array holding object", R"([{"a":1}])", R"({"a":1})"},
      {"array only", "[1, 2]", "[1, 2]"},
      {"nothing", "  \n 42 \t", "42"},
      {"unicode blanks trimmed", "\xC2\xA0" "7\xE3\x80\x80", "7"},
      // A closing brace only before the opening one is no pair: the next rule decides.
      {"close brace before open", "} [1] {", "[1]"},
      {"close bracket before open too", "} ] x { [", "} ] x { ["},
      {"upper-case fence is not the opener", "```JSON\n[1]\n```", "[1]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cut_json_text(c.answer), c.expected);
  }
}

TEST(ParseLlmClassification, MembersTakenLeniently) {
  using enum IntentKind;
  constexpr float kInf = std::numeric_limits<float>::infinity();
  const std::string none = "No reasoning provided";
  struct Case {
    const char* name;
    std::string answer;
    IntentClassification expected;
  };
  // Each member is read only if it has the expected type; otherwise its default applies: intent
  // Unknown, confidence 0, reasoning "No reasoning provided", no sub_intent. Confidence is not
  // clamped and narrows to float, so 1e39 becomes infinity. JSON that is not an object, such as an
  // array or a bare number, gives all the defaults rather than an error.
  const std::vector<Case> cases = {
      {"all members", R"({"intent":"REVIEW","confidence":0.7,"reasoning":"audit","sub_intent":"security"})",
       {Review, 0.7f, "audit", "security"}},
      {"lower-case intent", R"({"intent":"shell"})", {Shell, 0.0f, none, std::nullopt}},
      {"SimpleCode spelling", R"({"intent":"SimpleCode","confidence":1})", {SimpleCode, 1.0f, none, std::nullopt}},
      {"unknown name", R"({"intent":"CHAT","confidence":0.9})", {Unknown, 0.9f, none, std::nullopt}},
      {"intent not a string", R"({"intent":3,"reasoning":"x"})", {Unknown, 0.0f, "x", std::nullopt}},
      {"confidence above one", R"({"intent":"META","confidence":1.5})", {Meta, 1.5f, none, std::nullopt}},
      {"negative confidence", R"({"intent":"META","confidence":-1})", {Meta, -1.0f, none, std::nullopt}},
      {"confidence as a string", R"({"intent":"META","confidence":"0.9"})", {Meta, 0.0f, none, std::nullopt}},
      {"confidence beyond float range", R"({"confidence":1e39})", {Unknown, kInf, none, std::nullopt}},
      {"large unsigned confidence", R"({"confidence":18446744073709551615})",
       {Unknown, 18446744073709551615.0f, none, std::nullopt}},
      {"reasoning not a string", R"({"intent":"DEBUG","reasoning":["a"]})", {Debug, 0.0f, none, std::nullopt}},
      {"sub_intent not a string", R"({"intent":"DEBUG","sub_intent":null})", {Debug, 0.0f, none, std::nullopt}},
      {"other members ignored", R"({"intent":"VISION","extra":{"deep":[1,2]}})", {Vision, 0.0f, none, std::nullopt}},
      {"array without brace", "[1, 2, 3]", {Unknown, 0.0f, none, std::nullopt}},
      {"array holding one object", R"([{"intent":"EXPLORATION","confidence":0.6}])",
       {Exploration, 0.6f, none, std::nullopt}},
      {"bare number", "  42  ", {Unknown, 0.0f, none, std::nullopt}},
      {"fenced with bracket in reasoning", "```json\n{\"intent\":\"DEBUG\",\"reasoning\":\"see [1]\"}\n```",
       {Debug, 0.0f, "see [1]", std::nullopt}},
      {"braces out of order fall to the brackets", "} [{}] {", {Unknown, 0.0f, none, std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = parse_llm_classification(c.answer);
    // display() is printed only when the parse fails, to show why.
    ASSERT_TRUE(got.has_value()) << got.error().display();
    EXPECT_EQ(*got, c.expected);
  }
}

TEST(ParseLlmClassification, UnreadableJsonIsAnIntentError) {
  const std::vector<std::string> answers = {
      "no json here",
      "",
      "{\"intent\": \"SHELL\",}",
      "{\"a\":1} and {\"b\":2}",  // first brace to last brace is not one value
      "} x {",                        // out of order, no brackets: the whole text is tried
      std::string(200, '[') + std::string(200, ']'),  // deeper than the reader allows
  };
  for (const auto& answer : answers) {
    SCOPED_TRACE(answer);
    auto got = parse_llm_classification(answer);
    ASSERT_FALSE(got.has_value());
    // Each failure carries the Intent kind and a message that starts with the fixed prefix,
    // whatever the reader's own reason was.
    EXPECT_EQ(got.error().kind(), ProxyError::Kind::Intent);
    EXPECT_TRUE(got.error().display().starts_with("Intent classification error: Failed to parse intent classification: "))
        << got.error().display();
  }
}

}  // namespace
}  // namespace quorvane
