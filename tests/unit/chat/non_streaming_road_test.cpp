/*
 * Drives the non-streaming chat road through the ChatRoadsTest harness. Each test starts the proxy
 * with a config, posts a chat request, and then checks the reply, what the fake upstream peer
 * received, the stats and the captured log lines. Requests classified for local handling are
 * answered by the proxy itself with a canned completion and a token estimate. Other intents go to
 * the upstream with prepared messages. Stats and logs build up across posts within one test, so
 * later expectations include earlier requests.
 */
#include "chat/non_streaming_road.hpp"

#include <gtest/gtest.h>

#include "unit/chat/chat_roads_test_support.hpp"

namespace quorvane {
namespace {

using namespace quorvane::testing;
using namespace std::chrono_literals;

// The pipeline road with the local model unable to classify (the keyword classifier decides) and
// with fast routing switched off, so that every request reaches the pipeline.
class NonStreamingRoadTest : public ChatRoadsTest {
 protected:
  // Starts from base_config, which the streaming tests also use, and empties only the fast-routing
  // intent list.
  Config road_config() const {
    Config config = base_config();
    config.routing.fast_local_intents.clear();
    return config;
  }
  void SetUp() override {
    // The base SetUp runs first, so the reply set below is the one in place when the test body
    // starts.
    ChatRoadsTest::SetUp();
    local_.set_reply(whole_reply("busy"));
  }
};

TEST_F(NonStreamingRoadTest, LocalOnlyIsAnsweredByTheProxyWithItsEstimate) {
  start(road_config());
  // Plain-text lengths 8 ("abc\ndefg", the image adding nothing), 7 and 9: 2 + 1 + 2 tokens.
  const std::string body =
      R"({"model":"gpt-x","messages":[{"role":"user","content":[{"type":"text","text":"abc"},)"
      R"({"type":"image_url","image_url":{"url":"http://x/y.png"}},{"type":"text","text":"defg"}]},)"
      R"({"role":"assistant","content":"abcdefg"},{"role":"user","content":"about you"}]})";
  // The authorization header is sent, yet the upstream must see nothing, because the local-only
  // route never leaves the proxy.
  auto reply = post(body, "authorization: Bearer sk-1\r\n");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->result_int(), 200);
  EXPECT_EQ((*reply)["content-type"], "application/json");
  std::smatch match;
  const std::string text = reply->body();
  // The whole reply is matched as one string, so key order and every field are pinned and only
  // created is captured. completion_tokens is 8 whatever the prompt, so total is 5 + 8 = 13.
  ASSERT_TRUE(std::regex_match(
      text, match,
      std::regex(R"(\{"choices":\[\{"finish_reason":"stop","index":0,"message":\{"content":"Task handled locally by )"
                 R"(QUORVANE\.","role":"assistant"\}\}\],"created":(\d+),"id":"quorvane-local","model":")" +
                 std::string(kLocalModel) +
                 R"(","object":"chat\.completion","usage":\{"completion_tokens":8,"prompt_tokens":5,"total_tokens":13\}\})")))
      << text;
  // created must be wall-clock seconds since the epoch; 60 seconds of slack allows for a slow run.
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  EXPECT_NEAR(std::stoll(match[1]), now, 60);

  EXPECT_TRUE(upstream_.received().empty());
  auto s = stats();
  EXPECT_EQ(s.local.requests, 1u);
  EXPECT_EQ(s.local.input_tokens_estimated, 5u);
  // A local answer adds only to the local counters; no per-model entry is made for gpt-x.
  EXPECT_TRUE(s.per_model.empty());
  EXPECT_EQ(logged(log::Level::Info, "Intent: META, Route: local_only, Local: true").size(), 1u);
  // A META request plans no commands, so no pre-execution line appears.
  EXPECT_FALSE(logged_prefix(log::Level::Info, "Pre-executing"));
}

TEST_F(NonStreamingRoadTest, PlannedCommandsAreOnlyCounted) {
  start(road_config());
  // A SHELL request whose two asks are planned as two commands; the test checks only that the
  // commands are logged and the request is counted, and the reply is still 200.
  auto reply = post(
      R"({"model":"gpt-x","messages":[{"role":"user","content":"list the files in src and count how many files"}]})");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->result_int(), 200);
  EXPECT_EQ(logged(log::Level::Info, "Intent: SHELL, Route: local_only, Local: true").size(), 1u);
  EXPECT_EQ(logged(log::Level::Info, "Pre-executing 2 local commands").size(), 1u);
  EXPECT_EQ(stats().local.requests, 1u);
}

TEST(LocalCompletion, EstimateIsPerMessageAndEmptyListGivesZero) {
  // The estimate is taken per message, not over the summed text. At four characters per token,
  // rounded down (as the numbers in the first test agree), two 7-character messages give 1 + 1 =
  // 2, while 14 characters at once would give 3. A message with no content adds 0.
  EXPECT_EQ(estimated_prompt_tokens({}), 0u);
  EXPECT_EQ(estimated_prompt_tokens({ChatMessage{Role::User, "1234567", {}, {}, {}},
                                     ChatMessage{Role::Assistant, MessageContent::none(), {}, {}, {}},
                                     ChatMessage{Role::User, "1234567", {}, {}, {}}}),
            2u);
  // With zero prompt tokens the total equals the fixed completion count of 8, and created is
  // written as given.
  EXPECT_EQ(local_completion_body("m", 0, 0),
            R"({"choices":[{"finish_reason":"stop","index":0,"message":{"content":"Task handled locally by QUORVANE.",)"
            R"("role":"assistant"}}],"created":0,"id":"quorvane-local","model":"m","object":"chat.completion",)"
            R"("usage":{"completion_tokens":8,"prompt_tokens":0,"total_tokens":8}})");
}

TEST_F(NonStreamingRoadTest, RemoteRoutesSendThePreparedMessagesAndCopyTheRequestId) {
  Config config = road_config();
  config.text_compression.max_files_in_listing = 2;
  // The trailing slash is kept and "/chat/completions" is appended as is, which gives the doubled
  // slash checked below.
  config.server.upstream_url = upstream_.url("/v1/");
  start(std::move(config));
  e2e::PeerReply answer = whole_reply(completion_body("remote", 11, 4));
  // Only x-request-id is carried back, renamed to x-quorvane-request-id; x-other must not reach
  // the client.
  answer.headers.push_back({"x-request-id", "req-42"});
  answer.headers.push_back({"x-other", "no"});
  upstream_.set_reply(answer);
  const std::string body =
      R"({"model":"gpt-x","messages":[{"role":"system","content":"one\ntwo\nthree"},)"
      R"({"role":"user","content":[{"type":"text","text":"Explain the architecture"},{"type":"text","text":"b\nc"}]}],)"
      R"("temperature":0.5})";
  auto reply = post(body, "authorization: Bearer sk-1\r\n");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->result_int(), 200);
  EXPECT_EQ(reply->body(), completion_body("remote", 11, 4));
  EXPECT_EQ((*reply)["x-quorvane-request-id"], "req-42");
  EXPECT_EQ(reply->count("x-other"), 0u);

  ASSERT_EQ(upstream_.received().size(), 1u);
  const auto sent = upstream_.received()[0];
  EXPECT_EQ(sent.target, "/v1//chat/completions");
  EXPECT_EQ(sent.headers.at("authorization"), "Bearer sk-1");
  // The multi-part user text is joined with newlines into three lines. With a cap of 2 it is cut
  // to "Explain the architecture" and "b" under a truncation header. The three-line system message
  // is sent untouched, and temperature passes through.
  EXPECT_EQ(sent.body,
            R"({"model":"gpt-x","messages":[{"role":"system","content":"one\ntwo\nthree"},)"
            R"({"role":"user","content":"[Output truncated: 3 lines -> showing first 2]\nExplain the architecture\nb\n"}],)"
            R"("temperature":0.5})");
  EXPECT_EQ(logged(log::Level::Info, "Intent: ARCHITECTURE, Route: remote_only, Local: false").size(), 1u);

  // Token counts come from the upstream's usage object. The fourth ModelStats field counts
  // streamed requests, as the streaming tests' entries show.
  auto s = stats();
  EXPECT_EQ(s.remote.requests, 1u);
  EXPECT_EQ(s.remote.input_tokens, 11u);
  EXPECT_EQ(s.remote.output_tokens, 4u);
  EXPECT_EQ(s.per_model["gpt-x"], (ModelStats{1, 11, 4, 0}));
}

TEST_F(NonStreamingRoadTest, UpstreamRepliesAreRelayedAndCountedOnlyWhenJson) {
  start(road_config());
  const std::string body = R"({"model":"gpt-x","messages":[{"role":"user","content":"Explain the design"}]})";
  // Each case reuses one request against the same proxy, so the expected counts are running totals
  // after that case.
  struct Case {
    e2e::PeerReply reply;
    std::uint64_t requests, prompt_tokens;
  } cases[] = {
      {whole_reply(R"({"id":"no usage"})"), 1, 0},
      {whole_reply(R"({"usage":{"prompt_tokens":-5,"completion_tokens":1}})"), 2, 0},
      {whole_reply(R"({"usage":{"prompt_tokens":2.5,"completion_tokens":1}})"), 3, 0},
      {whole_reply(R"({"error":{"message":"bad key"}})", 401), 4, 0},
      {whole_reply("<html><body>Bad Gateway</body></html>", 502), 4, 0},
  };
  // Counting depends on whether the body parses as JSON, not on the status. The 401 JSON error
  // raises requests to 4, and the 502 HTML page leaves it at 4. Prompt counts of -5 and 2.5 add
  // nothing.
  for (auto& c : cases) {
    // The peer labels every body text/html, yet the client always gets application/json with the
    // peer's status and body unchanged.
    c.reply.headers = {{"content-type", "text/html"}};
    upstream_.set_reply(c.reply);
    auto reply = post(body);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->result_int(), c.reply.status);
    EXPECT_EQ((*reply)["content-type"], "application/json");
    EXPECT_EQ(reply->body(), c.reply.body);
    EXPECT_EQ(stats().remote.requests, c.requests) << c.reply.body;
    EXPECT_EQ(stats().remote.input_tokens, c.prompt_tokens) << c.reply.body;
  }
  // The two cases with completion_tokens 1 give 2; their malformed prompt counts did not stop the
  // completion counts from being booked.
  EXPECT_EQ(stats().remote.output_tokens, 2u);
}

TEST_F(NonStreamingRoadTest, UpstreamFailures) {
  Config config = road_config();
  // Port 1 on loopback refuses the connection, so the send fails before any reply arrives.
  config.server.upstream_url = "http://127.0.0.1:1/v1";
  config.server.upstream_timeout_secs = 1;
  start(std::move(config));
  // The prepared message is the 18 bytes of the user's text.
  const std::string body = R"({"model":"gpt-x","messages":[{"role":"user","content":"Explain the design"}]})";
  auto refused = post(body);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->result_int(), 502);
  // The target URL is the base plus "/chat/completions", and the client gets 502 with the
  // UPSTREAM_ERROR code.
  EXPECT_EQ(refused->body(), R"({"error":{"code":"UPSTREAM_ERROR","message":"Upstream error: Failed to call upstream: )"
                             R"(could not connect to http://127.0.0.1:1/v1/chat/completions"}})");
  // body_bytes=~18 is the prepared message size, and elapsed is printed with one decimal.
  EXPECT_EQ(logged(log::Level::Error,
                   "Non-stream connect failed \\(model=gpt-x elapsed=\\d+\\.\\ds body_bytes=~18 connect=true "
                   "timeout=false\\): could not connect to http://127\\.0\\.0\\.1:1/v1/chat/completions " +
                       std::string(kArrow) + " .+")
                .size(),
            1u);
  // A failed send books nothing on this road, so every counter stays at zero.
  EXPECT_EQ(stats(), Stats{});
}

TEST_F(NonStreamingRoadTest, UpstreamTimeoutAndUnreadableBody) {
  Config config = road_config();
  config.server.upstream_timeout_secs = 1;
  start(std::move(config));
  const std::string body = R"({"model":"gpt-x","messages":[{"role":"user","content":"Explain the design"}]})";

  e2e::PeerReply slow = whole_reply("{}");
  // Headers come 3 seconds late against a 1 second limit, so the failure is a timeout rather than
  // a connect failure.
  slow.delay_before_headers = 3s;
  upstream_.set_reply(slow);
  auto timed_out = post(body);
  ASSERT_TRUE(timed_out);
  EXPECT_EQ(timed_out->result_int(), 502);
  EXPECT_TRUE(timed_out->body().starts_with(
      R"({"error":{"code":"UPSTREAM_ERROR","message":"Upstream error: Failed to call upstream: )"));
  EXPECT_EQ(logged(log::Level::Error, "Non-stream connect failed \\(.* connect=false timeout=true\\): .*").size(), 1u);

  // The peer sends a truncated JSON body and then cuts the connection, so the headers arrive and
  // only the body read fails.
  e2e::PeerReply cut = event_reply({R"({"usage":)"});
  cut.cut_after_chunks = true;
  upstream_.set_reply(cut);
  // The timeout case's log line also starts with "Non-stream", so it is cleared to let the check
  // below see only this request.
  capture_->clear();
  auto unreadable = post(body);
  ASSERT_TRUE(unreadable);
  EXPECT_EQ(unreadable->result_int(), 502);
  EXPECT_TRUE(unreadable->body().starts_with(
      R"({"error":{"code":"UPSTREAM_ERROR","message":"Upstream error: Failed to read upstream response: )"));
  // A failed body read reaches the client as a 502 but writes no Non-stream error line.
  EXPECT_FALSE(logged_prefix(log::Level::Error, "Non-stream"));
  // Neither the timeout nor the unreadable body is counted.
  EXPECT_EQ(stats(), Stats{});
}

}  // namespace
}  // namespace quorvane
