/*
 * Checks the intent names. IntentKind formats as its upper-case name, and intent_from_name reads
 * names under full Unicode upper-casing, mapping anything else, even with a leading space, to
 * Unknown. The list checks match only ASCII letters without case.
 */
#include "intent/intent.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace quorvane {
namespace {

TEST(IntentNames, DisplayAndFromName) {
  EXPECT_EQ(fmt::format("{}", IntentKind::SimpleCode), "SIMPLE_CODE");
  EXPECT_EQ(fmt::format("{}", IntentKind::Unknown), "UNKNOWN");
  // SimpleCode is accepted both as "SimpleCode" and as "simple_code"; the whole name must match,
  // so "shellx" fails.
  const std::vector<std::pair<const char*, IntentKind>> names = {
      {"shell", IntentKind::Shell},        {"SimpleCode", IntentKind::SimpleCode},
      {"simple_code", IntentKind::SimpleCode}, {"debug", IntentKind::Debug},
      {"Architecture", IntentKind::Architecture}, {"exploration", IntentKind::Exploration},
      {"REVIEW", IntentKind::Review},      {"meta", IntentKind::Meta},
      {"vision", IntentKind::Vision},      {"UNKNOWN", IntentKind::Unknown},
      {" shell", IntentKind::Unknown},
      {"", IntentKind::Unknown},           {"shellx", IntentKind::Unknown},
      // Full upper-casing: the long s and the dotless i become S and I.
      {"\u017Fhell", IntentKind::Shell},   {"v\u0131sion", IntentKind::Vision},
  };
  for (const auto& [name, intent] : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(intent_from_name(name), intent);
  }
}

TEST(IntentNameInList, ComparesAsciiLettersWithoutCaseAndNothingElse) {
  struct Case {
    std::vector<std::string> names;
    const char* intent;
    bool expected;
  } cases[] = {
      {{"shell"}, "SHELL", true},
      {{"DEBUG", "simple_code"}, "SIMPLE_CODE", true},
      {{"Shell "}, "SHELL", false},
      {{" shell"}, "SHELL", false},
      {{"shel"}, "SHELL", false},
      {{}, "SHELL", false},
      {{"simple-code"}, "SIMPLE_CODE", false},
      // Only A-Z fold: a dotless capital I (U+0130) is not an "i".
      {{"\xc4\xb0"}, "I", false},
  };
  for (const auto& c : cases) EXPECT_EQ(intent_name_in_list(c.names, c.intent), c.expected) << c.intent;
}

TEST(IntentInList, UsesTheUpperCaseIntentName) {
  // The list is compared against the upper-case name shown above, with the same whole-name rule,
  // so a trailing blank fails.
  EXPECT_TRUE(intent_in_list({"shell"}, IntentKind::Shell));
  EXPECT_TRUE(intent_in_list({"simple_code"}, IntentKind::SimpleCode));
  EXPECT_FALSE(intent_in_list({"shell "}, IntentKind::Shell));
}

}  // namespace
}  // namespace quorvane
