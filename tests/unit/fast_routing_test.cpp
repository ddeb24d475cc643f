/*
 * Tests the helpers that shrink a chat history for a fast routing model: intent name matching, the
 * token budget, system message collection and trimming. As these cases show, trimming puts system
 * messages first, then walks back from the newest other message and keeps each one while its cost
 * fits the room left, stopping at the first that does not. If the kept run begins with an
 * assistant message, that message is dropped. Room is four bytes per token minus the system text,
 * and each other message costs its text length plus 200.
 */
#include "server/fast_routing.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvane {
namespace {

// Builds a plain-text message with the three trailing fields left empty; sys, user and assistant
// fix the role.
ChatMessage msg(Role role, std::string text) { return ChatMessage{role, MessageContent(std::move(text)), {}, {}, {}}; }
ChatMessage sys(std::string text) { return msg(Role::System, std::move(text)); }
ChatMessage user(std::string text) { return msg(Role::User, std::move(text)); }
ChatMessage assistant(std::string text) { return msg(Role::Assistant, std::move(text)); }

// Matching is exact except that ASCII letters ignore case, so spaces, truncation and '-' against
// '_' all fail, and an empty list matches nothing.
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

// The product comes before the division: 7 gives 21/4 = 5, and 1 gives 3/4 = 0.
TEST(FastRoutingBudget, IsThreeQuartersRoundedDown) {
  EXPECT_EQ(fast_routing_budget(8192), 6144u);
  EXPECT_EQ(fast_routing_budget(1), 0u);
  EXPECT_EQ(fast_routing_budget(7), 5u);
}

TEST(CollectSystemMessages, KeepsOrderAndOnlySystem) {
  std::vector<ChatMessage> messages{user("u"), sys("a"), assistant("x"), sys("b")};
  // Vector equality compares whole messages, so both order and content must match.
  EXPECT_EQ(collect_system_messages(messages), (std::vector<ChatMessage>{sys("a"), sys("b")}));
}

TEST(TrimToContext, ExactRoomBoundary) {
  // Budget 6144 tokens = 24576 bytes; a message costs its text plus 200.
  EXPECT_EQ(trim_to_context({user(std::string(24376, 'x'))}, 6144).size(), 1u);
  // One more byte raises the cost to 24577, past the room of 24576.
  EXPECT_TRUE(trim_to_context({user(std::string(24377, 'x'))}, 6144).empty());
}

TEST(TrimToContext, CasesOnShortAndLongMessages) {
  const std::string big(30000, 'x');
  // Each row names itself so that a failing expectation reports which rule broke, for example a
  // misfit that ends the walk even when an older message would still fit.
  struct Case {
    const char* name;
    std::vector<ChatMessage> input;
    std::uint64_t budget;
    std::vector<ChatMessage> expected;
  } cases[] = {
      {"all short stay in order", {sys("S"), user("U1"), assistant("A1"), user("U2")}, 6144,
       {sys("S"), user("U1"), assistant("A1"), user("U2")}},
      {"system messages move to the front", {user("U1"), sys("S"), user("U2")}, 6144, {sys("S"), user("U1"), user("U2")}},
      {"walk stops at the first misfit, leading assistant dropped",
       {user(big), assistant("A1"), user("U2")}, 6144, {user("U2")}},
      {"stops at once when the newest does not fit", {user("U1"), assistant(big)}, 6144, {}},
      {"system alone when the rest does not fit", {sys("S"), user(big)}, 6144, {sys("S")}},
      {"a lone assistant message is dropped", {assistant("A1")}, 6144, {}},
      {"zero budget keeps only system messages", {sys("S"), user("U")}, 0, {sys("S")}},
      {"an older shorter message is not taken after a misfit",
       {user("old"), assistant(big), user("U2")}, 6144, {user("U2")}},
      {"system text larger than the room leaves nothing else", {sys(big), user("U")}, 6144, {sys(big)}},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_to_context(c.input, c.budget), c.expected) << c.name;
}

TEST(TrimToContext, SystemLengthShrinksRoomAndImagesCostOnlyTheOverhead) {
  // Room 800 bytes: system 100 leaves 700; the user message costs 500 + 200.
  std::vector<ChatMessage> fits{sys(std::string(100, 's')), user(std::string(500, 'u'))};
  EXPECT_EQ(trim_to_context(fits, 200).size(), 2u);
  // With 101 bytes of system text the room falls to 699, one byte short of the user message's 700.
  std::vector<ChatMessage> misses{sys(std::string(101, 's')), user(std::string(500, 'u'))};
  EXPECT_EQ(trim_to_context(misses, 200).size(), 1u);

  // An image-only message has no text, so it costs only the 200 overhead; 50 tokens give 200 bytes
  // of room and 49 give 196.
  ChatMessage image_only{Role::User, MessageContent(std::vector<ContentPart>{ContentPart::image({"http://x/i.png", {}})}),
                         {}, {}, {}};
  EXPECT_EQ(trim_to_context({image_only}, 50).size(), 1u);  // room 200, cost 200
  EXPECT_TRUE(trim_to_context({image_only}, 49).empty());
}

}  // namespace
}  // namespace quorvane
