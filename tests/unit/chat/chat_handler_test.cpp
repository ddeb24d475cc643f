/*
 * Checks the chat handler's header readers, then uses the in-process server of ChatRoadsTest to
 * check how each POST that passes body validation is counted, logged once and sent down a road.
 * authorization_value and bypass_requested are tested as pure functions on header lists. The road
 * tests post JSON with extra header lines, then inspect what the local and upstream peers
 * received, the statistics snapshot and the captured log lines.
 */
#include "chat/chat_handler.hpp"

#include <gtest/gtest.h>

#include "unit/chat/chat_roads_test_support.hpp"

namespace quorvane {
namespace {

using namespace quorvane::testing;
using namespace std::chrono_literals;

// Only the first authorization header is read, with its name matched in any letter case. Its value
// is returned when every byte is a tab, a space or visible ASCII, and an empty value is kept. One
// DEL, NUL or byte above 126 gives nullopt, with no fallback to a later header, as the
// bad-then-good case shows.
TEST(ChatHandlerHeaders, AuthorizationIsTakenOnlyWhenItIsVisibleAscii) {
  struct Case {
    http::HeaderList headers;
    std::optional<std::string> expected;
  } cases[] = {
      {{{"authorization", "Bearer sk-1"}}, "Bearer sk-1"},
      {{{"Authorization", "Bearer\tsk ~"}}, "Bearer\tsk ~"},
      {{{"authorization", ""}}, ""},
      {{{"authorization", "first"}, {"authorization", "second"}}, "first"},
      {{{"authorization", "Bearer \xC3\xA9"}}, std::nullopt},
      {{{"authorization", "Bearer \x7F"}}, std::nullopt},
      {{{"authorization", std::string("a\0b", 3)}}, std::nullopt},
      {{{"authorization", "bad\x80"}, {"authorization", "good"}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(authorization_value(c.headers), c.expected);
}

// Only the first x-quorvane-bypass header decides. It turns bypass on only for the four letters of
// true, in any letter case, with no surrounding spaces. A missing header is false, and a later
// true cannot override an earlier no.
TEST(ChatHandlerHeaders, BypassIsExactlyTrueInAnyLetterCase) {
  struct Case {
    const char* value;
    bool expected;
  } cases[] = {{"true", true},   {"TRUE", true},   {"True", true},  {"tRuE", true},   {"yes", false},
               {"1", false},     {"truly", false}, {" true", false}, {"true ", false}, {"", false},
               {"tru\xC3\xA9", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(bypass_requested({{"x-quorvane-bypass", c.value}}), c.expected) << c.value;
  }
  EXPECT_FALSE(bypass_requested({}));
  EXPECT_FALSE(bypass_requested({{"x-quorvane-bypass", "no"}, {"x-quorvane-bypass", "true"}}));
}

// The counter and the request log line move only once a body passes intake. The empty object {} is
// answered 422 before the handler runs.
TEST_F(ChatRoadsTest, EveryRequestPastIntakeIsCountedAndLoggedOnce) {
  start();
  upstream_.set_reply(whole_reply(completion_body("ok", 1, 1)));
  local_.set_reply(whole_reply("busy"));

  // Rejected bodies never reach the handler.
  auto rejected = post("{}");
  ASSERT_TRUE(rejected);
  EXPECT_EQ(rejected->result_int(), 422);
  EXPECT_EQ(requests_processed(), 0u);

  // Mixed-case True is a bypass. The log line shows stream=false because the field is absent.
  auto bypassed = post(R"({"model":"gpt-x","messages":[{"role":"user","content":"hi"}]})",
                       "x-quorvane-bypass: True\r\n");
  ASSERT_TRUE(bypassed);
  EXPECT_EQ(bypassed->result_int(), 200);
  EXPECT_EQ(requests_processed(), 1u);
  EXPECT_EQ(logged(log::Level::Info, "Chat completion request: model=gpt-x, messages=1, stream=false, bypass=true")
                .size(),
            1u);

  // stream false is not streamed; an error reply is still counted.
  upstream_.set_reply(whole_reply("{}", 500));
  // An explicit stream:false with no messages passes intake. The upstream's 500 is relayed and
  // still counted, so the counter reaches 2.
  auto failed = post(R"({"model":"gpt-x","messages":[],"stream":false})");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->result_int(), 500);
  EXPECT_EQ(requests_processed(), 2u);
  EXPECT_EQ(logged(log::Level::Info, "Chat completion request: model=gpt-x, messages=0, stream=false, bypass=false")
                .size(),
            1u);
}

TEST_F(ChatRoadsTest, BypassHeaderValuesPickTheRoad) {
  start();
  upstream_.set_reply(whole_reply(completion_body("ok", 3, 4)));
  local_.set_reply(whole_reply("busy"));
  const std::string body = R"({"model":"gpt-x","messages":[{"role":"user","content":"list the files"}]})";

  // Bypassed: the upstream gets the request unchanged, unclassified, though its intent is fast-local.
  auto reply = post(body, "x-quorvane-bypass: TRUE\r\n");
  ASSERT_TRUE(reply);
  ASSERT_TRUE(upstream_.wait_for_requests(1, 5s));
  EXPECT_EQ(upstream_.received()[0].body, body);
  EXPECT_TRUE(local_.received().empty());
  // Only the bypassed post books a bypass request.
  EXPECT_EQ(stats().remote.bypass_requests, 1u);

  // Not bypassed: the same request is fast-routed to the local model server.
  for (const char* value : {"yes", "1", "truly"}) {
    auto normal = post(body, std::string("x-quorvane-bypass: ") + value + "\r\n");
    ASSERT_TRUE(normal);
  }
  EXPECT_EQ(local_.received().size(), 3u);
  EXPECT_EQ(upstream_.received().size(), 1u);
  EXPECT_EQ(stats().remote.bypass_requests, 1u);
}

// With stream:true the request goes to the local model server even though bypass is true, which
// shows only in the log line. The event stream is relayed byte for byte, the authorization header
// is not forwarded, and the request is booked under llm.stream_requests.
TEST_F(ChatRoadsTest, BypassOnAStreamedRequestOnlyShowsInTheLogLine) {
  start();
  local_.set_reply(event_reply({"data: [DONE]\n\n"}));
  auto reply = post(R"({"model":"gpt-x","messages":[{"role":"user","content":"list the files"}],"stream":true})",
                    "x-quorvane-bypass: true\r\nauthorization: Bearer sk-1\r\n");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->result_int(), 200);
  EXPECT_EQ(reply->body(), "data: [DONE]\n\n");
  EXPECT_EQ(logged(log::Level::Info, "Chat completion request: model=gpt-x, messages=1, stream=true, bypass=true")
                .size(),
            1u);
  ASSERT_EQ(local_.received().size(), 1u);
  EXPECT_FALSE(local_.received()[0].has_header("authorization"));
  EXPECT_TRUE(upstream_.received().empty());
  EXPECT_EQ(stats().llm.stream_requests, 1u);
}

// The bypass still reaches the upstream. Its authorization value, holding bytes above 126, is read
// as absent, so no authorization header goes with the request.
TEST_F(ChatRoadsTest, AuthorizationWithAByteAbove126IsSentNowhere) {
  start();
  upstream_.set_reply(whole_reply(completion_body("ok", 1, 1)));
  auto reply = post(R"({"model":"gpt-x","messages":[{"role":"user","content":"hi"}]})",
                    "x-quorvane-bypass: true\r\nauthorization: Bearer s\xC3\xA9\r\n");
  ASSERT_TRUE(reply);
  ASSERT_EQ(upstream_.received().size(), 1u);
  EXPECT_FALSE(upstream_.received()[0].has_header("authorization"));
}

}  // namespace
}  // namespace quorvane
