/*
 * Checks the keyword-based intent classifier against a table of conversations, pinning the intent,
 * confidence and reasoning text of each result. It also checks lowered_search_text, which builds
 * the lower-cased text the keywords are searched in. The table shows that only the last user
 * message is read, and that empty text or an empty parts list counts as no user message. Parts are
 * joined with a line break, so a keyword cannot span two parts. A separate test ties the shell
 * confidence to the routing config's default threshold.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config.hpp"
#include "intent/classify_fast.hpp"
#include "intent/keyword_text.hpp"

namespace quorvane {
namespace {

ChatMessage msg(Role role, MessageContent content) {
  return ChatMessage{role, std::move(content), std::nullopt, std::nullopt, std::nullopt};
}
ChatMessage user(MessageContent content) { return msg(Role::User, std::move(content)); }

MessageContent parts(std::vector<ContentPart> list) { return MessageContent(std::move(list)); }
ContentPart text(const char* t) { return ContentPart::text(t); }
ContentPart image(const char* url) { return ContentPart::image(ImageUrl{url, std::nullopt}); }

// One row: a label for SCOPED_TRACE, the conversation, and the exact intent, confidence and
// reasoning expected.
struct Case {
  const char* name;
  std::vector<ChatMessage> messages;
  IntentKind intent;
  float confidence;
  const char* reasoning;
};

// Both fallbacks give Unknown at 0.3; only the reasoning tells a conversation with no user message
// apart from one where nothing matched.
constexpr const char* kNoUser = "No user message found";
constexpr const char* kNoMatch = "No patterns matched, using default";

// Order matters where the text holds keywords of two kinds: shell is tried before debug, and
// simple code before debug. Matches are substrings of the lower-cased text, which is why a keyword
// inside a longer word counts and why "ls" only matches when a blank follows it.
TEST(ClassifyFast, ConversationTable) {
  const std::vector<Case> cases = {
      {"no messages", {}, IntentKind::Unknown, 0.3f, kNoUser},
      {"no user message", {msg(Role::System, "list the files"), msg(Role::Assistant, "debug")},
       IntentKind::Unknown, 0.3f, kNoUser},
      {"empty last user string hides earlier one", {user("list the files"), user("")}, IntentKind::Unknown, 0.3f,
       kNoUser},
      {"empty parts list", {user("build"), user(parts({}))}, IntentKind::Unknown, 0.3f, kNoUser},
      {"image parts only are not empty", {user(parts({image("https://x/screenshot.png")}))}, IntentKind::Unknown,
       0.3f, kNoMatch},
      {"later assistant message ignored", {user("who are you"), msg(Role::Assistant, "run the tests")},
       IntentKind::Meta, 0.9f, "Matched meta-question keywords"},
      {"shell list before debug", {user("the test makes it crash")}, IntentKind::Shell, 0.8f,
       "Matched shell-related keywords"},
      {"simple code before debug", {user("there is an error in line 3")}, IntentKind::SimpleCode, 0.7f,
       "Matched simple code keywords"},
      {"syntax with error", {user("syntax error please")}, IntentKind::SimpleCode, 0.7f,
       "Matched simple code keywords"},
      {"capitals lower-cased", {user("WHO ARE YOU")}, IntentKind::Meta, 0.9f, "Matched meta-question keywords"},
      {"inside a word", {user("the latest release")}, IntentKind::Shell, 0.8f, "Matched shell-related keywords"},
      {"debugging holds bug", {user("debugging this")}, IntentKind::Debug, 0.75f, "Matched debug/error keywords"},
      {"trailing ls without blank", {user("ls")}, IntentKind::Unknown, 0.3f, kNoMatch},
      {"ls with blank", {user("ls -la")}, IntentKind::Shell, 0.8f, "Matched shell-related keywords"},
      {"vision", {user("look at this picture")}, IntentKind::Vision, 0.8f, "Matched vision-related keywords"},
      {"review", {user("please audit it")}, IntentKind::Review, 0.7f, "Matched review/analysis keywords"},
      {"architecture", {user("refactor the module")}, IntentKind::Architecture, 0.7f,
       "Matched architecture/design keywords"},
      {"exploration", {user("explain this code")}, IntentKind::Exploration, 0.7f,
       "Matched exploration/understanding keywords"},
      {"nothing matches", {user("hello there")}, IntentKind::Unknown, 0.3f, kNoMatch},
      {"keyword split across parts", {user(parts({text("who are"), text("you")}))}, IntentKind::Unknown, 0.3f,
       kNoMatch},
      {"keyword in one of several parts", {user(parts({text("hello"), image("u"), text("EXPLAIN")}))},
       IntentKind::Exploration, 0.7f, "Matched exploration/understanding keywords"},
      // Full lower-casing: the Kelvin sign maps to k, so "CHEC\u212A " reads as "check ".
      {"full unicode lowering", {user("CHEC\u212A it")}, IntentKind::Review, 0.7f,
       "Matched review/analysis keywords"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const IntentClassification got = classify_fast(c.messages);
    EXPECT_EQ(got.intent, c.intent);
    EXPECT_EQ(got.confidence, c.confidence);
    EXPECT_EQ(got.reasoning, c.reasoning);
    // The fast path sets no sub_intent in any row.
    EXPECT_FALSE(got.sub_intent.has_value());
  }
}

TEST(ClassifyFast, ShellConfidenceMeetsDefaultThresholdExactly) {
  const std::vector<ChatMessage> conversation{user("grep foo")};
  // Shell's 0.8 equals the default confidence_threshold exactly, so a change to either value fails
  // this test.
  EXPECT_EQ(classify_fast(conversation).confidence, RoutingConfig{}.confidence_threshold);
}

TEST(LoweredSearchText, PartsLowerAsEachTextOnItsOwn) {
  // A capital sigma that ends a part is final even when a capital letter opens the next part.
  EXPECT_EQ(lowered_search_text(parts({text("\u039F\u0394\u039F\u03A3"), image("x.png"), text("\u03A3A")})),
            "\u03BF\u03B4\u03BF\u03C2\n\u03C3a");
  EXPECT_EQ(lowered_search_text(parts({text(""), text("LS")})), "\nls");
  EXPECT_EQ(lowered_search_text(MessageContent("\u03A3\u039F\u03A3 Ls")), "\u03C3\u03BF\u03C2 ls");
}

}  // namespace
}  // namespace quorvane
