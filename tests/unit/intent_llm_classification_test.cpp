/*
 * Pins the intent classifier prompt constant by its size, first line and last line. It also checks
 * cut_json_text, which pulls the JSON part out of a model's free-form answer, against a table of
 * answers.
 */
#include <gtest/gtest.h>

#include <string>

#include "intent/classifier_prompt.hpp"
#include "intent/llm_classification.hpp"

namespace quorvane {
namespace {

TEST(ClassifierPrompt, IsTheFixedText) {
  // The size check catches any edit in the middle that the start and end checks would miss.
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
  // Rows show the order: a lower-case ```json fence is cut first, and its text keeps trailing
  // blanks. Otherwise a brace pair wins over brackets, so [{"a":1}] yields the inner object. Then
  // comes a bracket pair, else the whole answer trimmed. For example, "} [1] {" has no brace pair
  // in order, so the bracket rule gives "[1]".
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

}  // namespace
}  // namespace quorvane
