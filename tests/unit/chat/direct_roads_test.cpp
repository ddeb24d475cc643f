/*
 * Exercises the direct roads: a request naming the local model, a fast-routed request sent to the
 * local model trimmed and renamed, and a bypass sent to the upstream. Each test posts through
 * ChatRoadsTest and then checks what the local or upstream peer received, the relayed reply, the
 * statistics and the log lines. A failure to connect, a timeout or an unreadable body becomes a
 * 502 reply with code UPSTREAM_ERROR and leaves the statistics untouched.
 */
#include "chat/direct_roads.hpp"

#include <gtest/gtest.h>

#include "unit/chat/chat_roads_test_support.hpp"
#include "types/chat_json.hpp"

namespace quorvane {
namespace {

using namespace quorvane::testing;
using namespace std::chrono_literals;

// Names the local model, so it goes local by model name. Its system and assistant turns and its
// temperature field must arrive unchanged.
const std::string kLocalRequest =
    std::string(R"({"model":")") + kLocalModel +
    R"(","messages":[{"role":"system","content":"be brief"},{"role":"user","content":"Explain the design"},)"
    R"({"role":"assistant","content":"ok"},{"role":"user","content":"and more"}],"temperature":0.5})";

// The path is appended as written, with no slash handling, so a base that ends in a slash gives a
// double slash.
TEST(UpstreamChatUrl, AppendsThePathAsWritten) {
  ServerConfig server;
  server.upstream_url = "https://api.example.test/v1";
  EXPECT_EQ(upstream_chat_url(server), "https://api.example.test/v1/chat/completions");
  server.upstream_url = "https://api.example.test/v1/";
  EXPECT_EQ(upstream_chat_url(server), "https://api.example.test/v1//chat/completions");
}

// Going local by model name forwards the posted bytes as they are and drops the client's
// authorization. It books the reply's usage both under llm and under the local model, and logs the
// elapsed seconds with one decimal. No classification decides this road, so no Fast routing line
// appears.
TEST_F(ChatRoadsTest, LocalModelByNameGetsEveryMessageAndNoAuthorization) {
  start();
  local_.set_reply(whole_reply(completion_body("local", 12, 7)));
  auto reply = post(kLocalRequest, "authorization: Bearer sk-secret\r\n");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->result_int(), 200);
  EXPECT_EQ(reply->body(), completion_body("local", 12, 7));
  EXPECT_EQ((*reply)["content-type"], "application/json");

  ASSERT_EQ(local_.received().size(), 1u);
  const auto sent = local_.received()[0];
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.target, "/v1/chat/completions");
  EXPECT_EQ(sent.body, kLocalRequest);
  EXPECT_EQ(sent.headers.at("content-type"), "application/json");
  EXPECT_FALSE(sent.has_header("authorization"));
  EXPECT_TRUE(upstream_.received().empty());

  auto s = stats();
  EXPECT_EQ(s.llm.requests, 1u);
  EXPECT_EQ(s.llm.input_tokens, 12u);
  EXPECT_EQ(s.llm.output_tokens, 7u);
  EXPECT_EQ(s.per_model[kLocalModel], (ModelStats{1, 12, 7, 0}));
  EXPECT_EQ(logged(log::Level::Info, std::string("Local LLM complete \\(model=") + kLocalModel +
                                         " elapsed=\\d+\\.\\ds\\)")
                .size(),
            1u);
  EXPECT_FALSE(logged_prefix(log::Level::Info, "Fast routing"));
}

TEST_F(ChatRoadsTest, FastRoutedRequestGoesLocalUnderTheLocalModelTrimmed) {
  Config config = base_config();
  config.llm.max_context = 100;  // room for 300 bytes: the newest message and the system one
  start(std::move(config));
  local_.set_reply(whole_reply(completion_body("local", 2, 3)));
  const std::string older(150, 'a');
  const std::string body = R"({"model":"gpt-x","messages":[{"role":"user","content":")" + older +
                           R"("},{"role":"system","content":"sys"},{"role":"user","content":"list the files"}],)"
                           R"("max_tokens":9})";
  // Trace: the budget is 100 * 3 / 4 = 75 tokens, which gives 300 bytes. The system text costs 3,
  // leaving 297. The newest message costs 14 + 200 = 214, leaving 83. The older one costs 150 +
  // 200 = 350 and ends the walk. The system message goes first, the model becomes the local one,
  // and max_tokens is kept.
  auto reply = post(body, "authorization: Bearer sk-secret\r\n");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->result_int(), 200);
  ASSERT_EQ(local_.received().size(), 1u);
  EXPECT_EQ(local_.received()[0].body,
            std::string(R"({"model":")") + kLocalModel +
                R"(","messages":[{"role":"system","content":"sys"},{"role":"user","content":"list the files"}],)"
                R"("max_tokens":9})");
  EXPECT_FALSE(local_.received()[0].has_header("authorization"));
  EXPECT_EQ(logged(log::Level::Info, std::string("Fast routing \\(non-stream\\): intent=SHELL conf=0\\.80 ") + kArrow +
                                         " local LLM, messages 2/3")
                .size(),
            1u);
  // Usage is booked under the local model's name, not under the requested gpt-x.
  EXPECT_EQ(stats().per_model[kLocalModel].requests, 1u);
  EXPECT_EQ(stats().per_model.count("gpt-x"), 0u);
}

TEST_F(ChatRoadsTest, LocalModelReplyIsRelayedWhateverItIs) {
  start();
  struct Case {
    e2e::PeerReply reply;
    std::uint64_t requests, output_tokens;
  } cases[] = {
      {whole_reply(R"({"error":"overloaded"})", 500), 1, 0},
      {whole_reply("busy"), 0, 0},
      {whole_reply(R"([1,2])", 200), 1, 0},
      {whole_reply(R"({"usage":{"prompt_tokens":12.0,"completion_tokens":7}})"), 1, 7},
  };
  std::uint64_t requests = 0, output_tokens = 0;
  for (auto& c : cases) {
    // Peer headers that the client must not see.
    c.reply.headers = {{"content-type", "text/plain"}, {"x-peer", "1"}};
    local_.set_reply(c.reply);
    auto reply = post(kLocalRequest);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->result_int(), c.reply.status);
    EXPECT_EQ((*reply)["content-type"], "application/json");
    EXPECT_EQ(reply->count("x-peer"), 0u);
    EXPECT_EQ(reply->body(), c.reply.body);
    requests += c.requests;
    output_tokens += c.output_tokens;
    EXPECT_EQ(stats().llm.requests, requests) << c.reply.body;
    EXPECT_EQ(stats().llm.output_tokens, output_tokens) << c.reply.body;
    EXPECT_EQ(stats().llm.input_tokens, 0u);
  }
  // All four replies write a completion line, the non-JSON one included.
  EXPECT_EQ(logged(log::Level::Info, "Local LLM complete .*").size(), 4u);
}

// Port 1 refuses the connection. The reply carries the failure's display text, while the error log
// adds the elapsed time, the connect and timeout flags, and the cause chain after the arrow.
TEST_F(ChatRoadsTest, LocalModelFailuresAreUpstreamErrors) {
  Config config = base_config();
  config.server.upstream_timeout_secs = 1;
  // Nothing listens on port 1 of loopback.
  config.llm.endpoint = "http://127.0.0.1:1/v1/chat/completions";
  start(std::move(config));
  auto refused = post(kLocalRequest);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->result_int(), 502);
  EXPECT_EQ((*refused)["content-type"], "application/json");
  EXPECT_EQ(refused->body(), R"({"error":{"code":"UPSTREAM_ERROR","message":"Upstream error: Failed to call local LLM: )"
                             R"(could not connect to http://127.0.0.1:1/v1/chat/completions"}})");
  EXPECT_EQ(logged(log::Level::Error, std::string("Local LLM failed \\(model=") + kLocalModel +
                                          " elapsed=\\d+\\.\\ds connect=true timeout=false\\): could not connect to "
                                          "http://127\\.0\\.0\\.1:1/v1/chat/completions " +
                                          kArrow + " .+")
                .size(),
            1u);
  // Nothing is booked when the call fails.
  EXPECT_EQ(stats(), Stats{});
}

TEST_F(ChatRoadsTest, LocalModelTimeoutAndUnreadableBody) {
  Config config = base_config();
  config.server.upstream_timeout_secs = 1;
  start(std::move(config));

  // The 3-second delay outlasts the 1-second upstream_timeout_secs set above. That limit bounds
  // this call even though llm.timeout_secs is 5.
  e2e::PeerReply slow = whole_reply(completion_body("late", 1, 1));
  slow.delay_before_headers = 3s;
  local_.set_reply(slow);
  auto timed_out = post(kLocalRequest);
  ASSERT_TRUE(timed_out);
  EXPECT_EQ(timed_out->result_int(), 502);
  EXPECT_TRUE(timed_out->body().starts_with(
      R"({"error":{"code":"UPSTREAM_ERROR","message":"Upstream error: Failed to call local LLM: )"));
  EXPECT_EQ(logged(log::Level::Error, "Local LLM failed \\(.* connect=false timeout=true\\): .*").size(), 1u);

  // The head arrives, then the connection ends inside the body.
  e2e::PeerReply cut = event_reply({R"({"id":"c1",)"});
  cut.cut_after_chunks = true;
  local_.set_reply(cut);
  // Cleared so the count below sees only this request's events.
  capture_->clear();
  auto unreadable = post(kLocalRequest);
  ASSERT_TRUE(unreadable);
  EXPECT_EQ(unreadable->result_int(), 502);
  EXPECT_TRUE(unreadable->body().starts_with(
      R"({"error":{"code":"UPSTREAM_ERROR","message":"Upstream error: Failed to read local LLM response: )"));
  // A failed body read writes no Local LLM line.
  EXPECT_TRUE(capture_->events().size() == 1u) << "only the request line is logged";
  EXPECT_EQ(stats(), Stats{});
}

// The upstream base ends in a slash, so the target gets a double slash. The body sent is the
// request parsed and written back, so content parts, stream_options and tools must survive that
// round trip. The client's authorization goes along.
TEST_F(ChatRoadsTest, BypassPassesTheRequestThroughAndBooksIt) {
  Config config = base_config();
  config.server.upstream_url = upstream_.url("/v1/");
  start(std::move(config));
  e2e::PeerReply answer = whole_reply(completion_body("remote", 5, 6));
  answer.headers.push_back({"x-request-id", "req-1"});
  upstream_.set_reply(answer);
  const std::string body =
      R"({"model":"gpt-x","messages":[{"role":"user","content":[{"type":"text","text":"list the files"}]}],)"
      R"("stream_options":{"include_usage":false},"tools":[{"type":"function","function":{"name":"f","description":"d","parameters":{}}}]})";
  auto reply = post(body, "x-quorvane-bypass: true\r\nauthorization: Bearer sk-1\r\n");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->result_int(), 200);
  EXPECT_EQ(reply->body(), completion_body("remote", 5, 6));
  // The peer's x-request-id is not turned into an x-quorvane-request-id header.
  EXPECT_EQ(reply->count("x-quorvane-request-id"), 0u);
  ASSERT_EQ(upstream_.received().size(), 1u);
  const auto sent = upstream_.received()[0];
  EXPECT_EQ(sent.target, "/v1//chat/completions");
  EXPECT_EQ(sent.headers.at("authorization"), "Bearer sk-1");
  EXPECT_EQ(sent.body, write_chat_request(*read_chat_request(body)));
  EXPECT_TRUE(local_.received().empty());

  // Not JSON: still a bypass request, with no tokens.
  upstream_.set_reply(whole_reply("<html>busy</html>", 503));
  // The 503 HTML reply is relayed as is. It counts as a bypass request and under gpt-x, but adds
  // no tokens. With no client authorization, none is sent.
  auto html = post(body, "x-quorvane-bypass: true\r\n");
  ASSERT_TRUE(html);
  EXPECT_EQ(html->result_int(), 503);
  EXPECT_EQ(html->body(), "<html>busy</html>");
  EXPECT_FALSE(upstream_.received()[1].has_header("authorization"));

  // remote.requests stays 0 because bypasses are booked in bypass_requests. The tokens come from
  // the first reply only.
  auto s = stats();
  EXPECT_EQ(s.remote.bypass_requests, 2u);
  EXPECT_EQ(s.remote.requests, 0u);
  EXPECT_EQ(s.remote.input_tokens, 5u);
  EXPECT_EQ(s.remote.output_tokens, 6u);
  EXPECT_EQ(s.per_model["gpt-x"], (ModelStats{2, 5, 6, 0}));
  EXPECT_TRUE(logged(log::Level::Error, ".*").empty());
}

// A base with no path gets /chat/completions appended directly. Unlike the local road, a failed
// bypass writes no error log line and books nothing.
TEST_F(ChatRoadsTest, BypassFailuresAreUpstreamErrorsWithoutLogLines) {
  Config config = base_config();
  config.server.upstream_url = "http://127.0.0.1:1";
  start(std::move(config));
  auto refused = post(R"({"model":"gpt-x","messages":[]})", "x-quorvane-bypass: true\r\n");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->result_int(), 502);
  EXPECT_EQ(refused->body(), R"({"error":{"code":"UPSTREAM_ERROR","message":"Upstream error: Failed to call upstream: )"
                             R"(could not connect to http://127.0.0.1:1/chat/completions"}})");
  EXPECT_TRUE(logged(log::Level::Error, ".*").empty());
  EXPECT_EQ(stats(), Stats{});
}

// A body cut off after the head fails with the read message and counts nothing, not even a bypass
// request.
TEST_F(ChatRoadsTest, BypassUnreadableBodyCountsNothing) {
  start();
  e2e::PeerReply cut = event_reply({R"({"id":)"});
  cut.cut_after_chunks = true;
  upstream_.set_reply(cut);
  auto reply = post(R"({"model":"gpt-x","messages":[]})", "x-quorvane-bypass: true\r\n");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->result_int(), 502);
  EXPECT_TRUE(reply->body().starts_with(
      R"({"error":{"code":"UPSTREAM_ERROR","message":"Upstream error: Failed to read upstream response: )"));
  EXPECT_EQ(stats(), Stats{});
}

}  // namespace
}  // namespace quorvane
