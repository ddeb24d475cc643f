/*
 * Tests four pipeline stages, each a plain function of config and conversation. truncate_lines and
 * truncate_user_messages shorten user text by line count. is_decorative_image flags image
 * references by directory segment, name and extension. plan_local_commands turns the last user
 * message into shell commands, and maybe_plan_local_commands gates that on the classification and
 * the tool config. Each stage is driven by a table of inputs and exact outputs.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pipeline/command_planner.hpp"
#include "pipeline/image_relevance.hpp"
#include "pipeline/message_truncation.hpp"

namespace quorvane {
namespace {

ChatMessage msg(Role role, MessageContent content) {
  return ChatMessage{role, std::move(content), std::nullopt, std::nullopt, std::nullopt};
}

// Within the limit, text returns byte for byte. Over it, a header "[Output truncated: N lines ->
// showing first L]" precedes the first L lines, each ending in "\n". So "\r\n" becomes "\n", while
// a lone "\r" stays inside its line.
TEST(TruncateLines, Table) {
  struct Case {
    std::size_t limit;
    std::string text;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {2, "a\r\nb", "a\r\nb"},                 // at the limit: byte for byte, no final line feed added
      {5, "a\rb\r\n", "a\rb\r\n"},             // fewer lines
      {2, "one\r\ntwo\r\nthree\r\n", "[Output truncated: 3 lines -> showing first 2]\none\ntwo\n"},
      {2, "a\nb\nc", "[Output truncated: 3 lines -> showing first 2]\na\nb\n"},
      {1, "x\ry\nz", "[Output truncated: 2 lines -> showing first 1]\nx\ry\n"},  // lone \r stays
      {1, "\n\n", "[Output truncated: 2 lines -> showing first 1]\n\n"},         // empty lines count
      {0, "x", "[Output truncated: 1 lines -> showing first 0]\n"},
      {0, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(truncate_lines(c.limit, c.text), c.expected);
  }
  // Twenty lines ending in "\n" count as 20, not 21. Adding "x" makes 21 and brings in the header,
  // whose text is 48 characters.
  std::string twenty;
  for (int i = 0; i < 20; ++i) twenty += "line\n";
  EXPECT_EQ(truncate_lines(20, twenty), twenty);
  EXPECT_EQ(truncate_lines(20, twenty + "x").substr(0, 48), "[Output truncated: 21 lines -> showing first 20]");
}

// Only user messages change. Their text parts are joined by line, image parts dropped, and the
// result cut at max_files_in_listing lines (1 here) and stored as plain text. name and
// tool_call_id are kept. For example, "p1" and "p2" make two lines, giving the header plus "p1\n".
// Other roles pass through unchanged.
TEST(TruncateUserMessages, UserMessagesBecomeCutPlainText) {
  TextCompressionConfig compression;
  compression.max_files_in_listing = 1;
  const std::string long_text = "a\nb\nc";
  ChatMessage named = msg(Role::User, MessageContent(std::vector<ContentPart>{
                                          ContentPart::text("p1"), ContentPart::image(ImageUrl{"u", std::nullopt}),
                                          ContentPart::text("p2")}));
  named.name = "alice";
  named.tool_call_id = "call-1";
  const std::vector<ChatMessage> conversation = {
      msg(Role::System, long_text),
      named,
      msg(Role::Assistant, long_text),
      msg(Role::Tool, long_text),
      msg(Role::User, MessageContent(std::vector<ContentPart>{ContentPart::image(ImageUrl{"u", std::nullopt})})),
      msg(Role::User, "short"),
      ChatMessage{Role::Assistant, MessageContent::none(), {}, {}, std::vector<ToolCall>{{"c1", "function", {"f", "{}"}}}},
  };
  const auto out = truncate_user_messages(compression, conversation);
  ASSERT_TRUE(out.has_value());
  ASSERT_EQ(out->size(), conversation.size());
  EXPECT_EQ((*out)[0], conversation[0]);
  EXPECT_EQ((*out)[2], conversation[2]);
  EXPECT_EQ((*out)[3], conversation[3]);
  ChatMessage expected_named = named;
  expected_named.content = MessageContent("[Output truncated: 2 lines -> showing first 1]\np1\n");
  EXPECT_EQ((*out)[1], expected_named);
  // A user message holding only an image becomes empty plain text.
  EXPECT_EQ((*out)[4], msg(Role::User, ""));
  EXPECT_EQ((*out)[5], msg(Role::User, "short"));
  EXPECT_EQ((*out)[6], conversation[6]);
}

TEST(DecorativeImage, Table) {
  const ImagePipelineConfig defaults;
  struct Case {
    const char* ref;
    bool decorative;
  };
  // A listed directory matches only as a whole segment between slashes, forward or back. Other
  // rows match words inside host or file names and extensions such as .ico, .svg and .icon, but
  // not a bare "svg" with no dot.
  const std::vector<Case> cases = {
      {"https://example.com/assets/chart.png", true},
      {"https://example.com/static/chart.png", true},
      {"c:\\site\\img\\chart.png", true},
      {"https://example.com/assets", false},  // segment needs a slash on both sides
      {"https://example.com/myassets/chart.png", false},
      {"https://superhero.example.com/chart.png", true},
      {"https://example.com/buttons.png", true},
      {"https://example.com/x.ico", true},
      {"https://example.com/x.svg", true},
      {"https://example.com/x.icon", true},
      {"https://example.com/chart.png", false},
      {"svg", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ref);
    EXPECT_EQ(is_decorative_image(defaults, c.ref), c.decorative);
  }

  // A capitalised configured name does not match the lower-case segment in the reference.
  ImagePipelineConfig capitals;
  capitals.ignored_directories = {"Charts"};
  EXPECT_FALSE(is_decorative_image(capitals, "https://example.com/charts/q1.png"));

  ImagePipelineConfig empty_entry;
  empty_entry.ignored_directories = {""};
  EXPECT_TRUE(is_decorative_image(empty_entry, "https://example.com/q1.png"));
  EXPECT_FALSE(is_decorative_image(empty_entry, "q1.png"));
}

// The message under test is the last user message. An earlier user message and a later assistant
// message both mention src and files, so any plan must come from the last user message alone.
std::vector<PlannedCommand> plan(const char* last_user) {
  const std::vector<ChatMessage> conversation = {msg(Role::User, "list src and count files"),
                                                 msg(Role::User, last_user),
                                                 msg(Role::Assistant, "list the src files")};
  return plan_local_commands(conversation);
}

const PlannedCommand kLsSrc{"ls", {"-la", "src"}, std::nullopt, false};
const PlannedCommand kLsTests{"ls", {"-la", "tests"}, std::nullopt, false};
const PlannedCommand kFind{"find", {".", "-type", "f"}, std::nullopt, false};

// Matching ignores case. Mentioning src or tests gives ls -la on that directory, and counting
// phrases add find over regular files. Vague requests such as "show me something" or "how many
// lines" plan nothing.
TEST(PlanLocalCommands, Table) {
  struct Case {
    const char* text;
    std::vector<PlannedCommand> expected;
  };
  const std::vector<Case> cases = {
      {"List SRC, and how many FILES?", {kLsSrc, kFind}},
      {"show the test results", {kLsTests}},
      {"show me something", {}},
      {"what's in src", {kLsSrc}},
      {"count the profiles", {kFind}},
      {"a listing of tests", {kLsTests}},
      {"how many lines", {}},
      {"nothing here", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(plan(c.text), c.expected);
  }
  // With no user message, nothing is planned.
  EXPECT_TRUE(plan_local_commands(std::vector<ChatMessage>{msg(Role::System, "list src")}).empty());
}

// Plans appear only with tool execution enabled, and only for Shell at any confidence or
// SimpleCode strictly above 0.8. SimpleCode at exactly 0.8, and at NaN, fails that comparison.
TEST(MaybePlanLocalCommands, OnlyForShellOrConfidentSimpleCode) {
  const std::vector<ChatMessage> conversation = {msg(Role::User, "list src")};
  ToolExecutionConfig on;
  ToolExecutionConfig off;
  off.enabled = false;
  const auto cls = [](IntentKind intent, float confidence) {
    return IntentClassification{intent, confidence, "", std::nullopt};
  };
  const std::vector<PlannedCommand> one = {kLsSrc};
  EXPECT_EQ(maybe_plan_local_commands(on, cls(IntentKind::Shell, 0.0f), conversation), one);
  EXPECT_EQ(maybe_plan_local_commands(on, cls(IntentKind::SimpleCode, 0.81f), conversation), one);
  EXPECT_TRUE(maybe_plan_local_commands(on, cls(IntentKind::SimpleCode, 0.8f), conversation).empty());
  EXPECT_TRUE(maybe_plan_local_commands(on, cls(IntentKind::SimpleCode, std::nanf("")), conversation).empty());
  EXPECT_TRUE(maybe_plan_local_commands(on, cls(IntentKind::Meta, 0.9f), conversation).empty());
  EXPECT_TRUE(maybe_plan_local_commands(off, cls(IntentKind::Shell, 0.8f), conversation).empty());
}

}  // namespace
}  // namespace quorvane
