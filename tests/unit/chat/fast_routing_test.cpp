/*
 * Tests the pure helpers behind fast routing. These are the token budget taken from the local
 * model's context, the collection of system messages, the trimming of a conversation to fit that
 * budget, and decide_fast_route, which picks local-by-name, fast-local, over-budget or no fast
 * route. Sizes are in bytes: the token budget is multiplied by four, a non-system message costs
 * its text plus 200, and a system message costs its text alone.
 */
#include "chat/fast_routing.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace quorvane {
namespace {

// Builds a text-only message with the other three fields empty.
ChatMessage msg(Role role, std::string text) { return ChatMessage{role, MessageContent(std::move(text)), {}, {}, {}}; }
ChatMessage sys(std::string text) { return msg(Role::System, std::move(text)); }
ChatMessage user(std::string text) { return msg(Role::User, std::move(text)); }
ChatMessage assistant(std::string text) { return msg(Role::Assistant, std::move(text)); }

// The result is max_context times three, divided by four in integers: 7 gives 21 / 4 = 5, and 1
// gives 0.
TEST(FastRoutingBudget, IsThreeQuartersRoundedDown) {
  EXPECT_EQ(fast_routing_budget(8192), 6144u);
  EXPECT_EQ(fast_routing_budget(1), 0u);
  EXPECT_EQ(fast_routing_budget(7), 5u);
}

TEST(CollectSystemMessages, KeepsOrderAndOnlySystem) {
  std::vector<ChatMessage> messages{user("u"), sys("a"), assistant("x"), sys("b")};
  EXPECT_EQ(collect_system_messages(messages), (std::vector<ChatMessage>{sys("a"), sys("b")}));
}

// 24376 + 200 = 24576 fills the room exactly, so the message is kept. One byte more and the only
// message is dropped.
TEST(TrimToContext, ExactRoomBoundary) {
  // Budget 6144 tokens = 24576 bytes; a message costs its text plus 200.
  EXPECT_EQ(trim_to_context({user(std::string(24376, 'x'))}, 6144).size(), 1u);
  EXPECT_TRUE(trim_to_context({user(std::string(24377, 'x'))}, 6144).empty());
}

// The walk goes from the newest message back and stops at the first one that does not fit, never
// skipping to an older, shorter one. System messages are always kept and put first, in their
// order, even past the room. If the kept part then starts with an assistant message, that message
// is removed: in the third case A1 and U2 fit, big stops the walk, and A1 is dropped.
TEST(TrimToContext, CasesOnShortAndLongMessages) {
  const std::string big(30000, 'x');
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

// Budget 200 gives 800 bytes. A 101-byte system text leaves 699, one short of the 700 the user
// message needs.
TEST(TrimToContext, SystemLengthShrinksRoomAndImagesCostOnlyTheOverhead) {
  // Room 800 bytes: system 100 leaves 700; the user message costs 500 + 200.
  std::vector<ChatMessage> fits{sys(std::string(100, 's')), user(std::string(500, 'u'))};
  EXPECT_EQ(trim_to_context(fits, 200).size(), 2u);
  std::vector<ChatMessage> misses{sys(std::string(101, 's')), user(std::string(500, 'u'))};
  EXPECT_EQ(trim_to_context(misses, 200).size(), 1u);

  ChatMessage image_only{Role::User, MessageContent(std::vector<ContentPart>{ContentPart::image({"http://x/i.png", {}})}),
                         {}, {}, {}};
  // An image part adds no text bytes.
  EXPECT_EQ(trim_to_context({image_only}, 50).size(), 1u);  // room 200, cost 200
  EXPECT_TRUE(trim_to_context({image_only}, 49).empty());

  // A tool call without content costs the overhead alone and stays without content.
  ChatMessage calling{Role::Assistant, MessageContent::none(), {}, {}, std::vector<ToolCall>{{"c1", "function", {"f", "{}"}}}};
  const std::vector<ChatMessage> loop{user("u"), calling};
  EXPECT_EQ(trim_to_context(loop, 101), loop);  // room 404, cost 201 + 200
  // With budget 100 the room is 400. The tool call takes 200, the user message needs 201 and stops
  // the walk, and the lone assistant message left is dropped, so nothing remains.
  EXPECT_TRUE(trim_to_context(loop, 100).empty());
}

ChatCompletionRequest request_for(std::string model, std::vector<ChatMessage> messages) {
  ChatCompletionRequest request;
  request.model = std::move(model);
  request.messages = std::move(messages);
  return request;
}

// Local by name needs the exact, case-sensitive model name, and then ignores classification and
// size. Otherwise the intent must be on the fast list with confidence at least the threshold, and
// NaN on either side fails. A passing candidate whose trimmed list is empty is OverBudget;
// too_long is the oversized message from ExactRoomBoundary.
TEST(DecideFastRoute, OutcomesByModelIntentConfidenceAndBudget) {
  Config config;  // local model "qwen2-vl-7b-instruct-q4_k_m", threshold 0.8, fast intents SHELL and META
  const std::string local = config.llm.model;
  std::string upper_local = local;
  for (auto& c : upper_local) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::vector<ChatMessage> short_talk{user("list the files")};
  const std::vector<ChatMessage> too_long{user(std::string(24377, 'x'))};
  const float nan = std::nanf("");
  struct Case {
    const char* name;
    std::string model;
    std::vector<ChatMessage> messages;
    IntentClassification classification;
    FastRouteKind expected;
  } cases[] = {
      {"local model by name, even over budget", local, too_long, {IntentKind::Debug, 0.1f, "", {}},
       FastRouteKind::LocalByModel},
      {"local name in other case is not local", upper_local, short_talk, {IntentKind::Debug, 0.9f, "", {}},
       FastRouteKind::NoFastRoute},
      {"SHELL at exactly the threshold", "gpt-4", short_talk, {IntentKind::Shell, 0.8f, "", {}}, FastRouteKind::FastLocal},
      {"META above the threshold", "gpt-4", short_talk, {IntentKind::Meta, 0.9f, "", {}}, FastRouteKind::FastLocal},
      {"SHELL below the threshold", "gpt-4", short_talk, {IntentKind::Shell, 0.75f, "", {}}, FastRouteKind::NoFastRoute},
      {"DEBUG is not on the list", "gpt-4", short_talk, {IntentKind::Debug, 0.95f, "", {}}, FastRouteKind::NoFastRoute},
      {"NaN confidence never passes", "gpt-4", short_talk, {IntentKind::Shell, nan, "", {}}, FastRouteKind::NoFastRoute},
      {"candidate over budget", "gpt-4", too_long, {IntentKind::Shell, 0.9f, "", {}}, FastRouteKind::OverBudget},
  };
  for (const auto& c : cases) {
    auto route = decide_fast_route(request_for(c.model, c.messages), config, c.classification);
    EXPECT_EQ(route.kind, c.expected) << c.name;
    // Only FastLocal carries a trimmed list.
    if (route.kind != FastRouteKind::FastLocal) {
      EXPECT_TRUE(route.trimmed.empty()) << c.name;
    }
  }

  // A NaN threshold fails even at confidence 1.0.
  Config nan_threshold;
  nan_threshold.routing.confidence_threshold = nan;
  EXPECT_EQ(decide_fast_route(request_for("gpt-4", short_talk), nan_threshold, {IntentKind::Shell, 1.0f, "", {}}).kind,
            FastRouteKind::NoFastRoute);
}

TEST(DecideFastRoute, FastLocalCarriesTheTrimmedList) {
  Config config;
  config.llm.max_context = 1;  // budget 0: only system messages survive
  // Budget 0 still keeps the system message, so this is FastLocal. With no system message the trim
  // is empty and the result is OverBudget.
  auto route = decide_fast_route(request_for("gpt-4", {user("ls"), sys("S"), user("ls -la")}), config,
                                 {IntentKind::Shell, 0.9f, "", {}});
  ASSERT_EQ(route.kind, FastRouteKind::FastLocal);
  EXPECT_EQ(route.trimmed, (std::vector<ChatMessage>{sys("S")}));
  EXPECT_EQ(decide_fast_route(request_for("gpt-4", {user("ls")}), config, {IntentKind::Shell, 0.9f, "", {}}).kind,
            FastRouteKind::OverBudget);
}

}  // namespace
}  // namespace quorvane
