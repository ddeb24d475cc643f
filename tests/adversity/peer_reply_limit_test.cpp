// Whole peer replies past the peer reply limit, through the running proxy over both protocols: the
// bypass, the pipeline road and the local road answer with their "cannot read the reply" error and
// count nothing, the classifier falls back, and a reply of exactly the limit is relayed byte for byte.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "http_call.hpp"
#include "platform/http/limits.hpp"
#include "proxy_process.hpp"
#include "stand_in_peers.hpp"
#include "support/chat_requests.hpp"

namespace quorvane::e2e {
namespace {

using quorvane::testing::kLocalModel;
// The cases are built around this value: kLimit + 1 must be refused, and exactly kLimit must pass
// through.
constexpr std::size_t kLimit = http::limits::kPeerReplyLimit;

// A plain JSON reply of total generated bytes, written in 256 KiB pieces rather than as one event
// stream.
PeerReply generated_completion(std::size_t total) {
  PeerReply reply;
  reply.generated = GeneratedBody{.total = total, .write_size = 256 * 1024, .event_stream = false};
  return reply;
}

// The JSON error body that each failing road returns, with the road's own text after "Upstream
// error: ".
std::string upstream_error(const std::string& message) {
  return R"({"error":{"code":"UPSTREAM_ERROR","message":"Upstream error: )" + message + R"("}})";
}

class PeerReplyLimit : public ::testing::TestWithParam<HttpVersion> {
 protected:
  void SetUp() override {
    proxy_ = start_proxy("server:\n  bind: \"127.0.0.1:0\"\n  upstream-url: \"" + upstream_.url("/v1") +
                         "\"\nllm:\n  endpoint: \"" + local_.url("/v1/chat/completions") + "\"\n  timeout-secs: 5\n");
    ASSERT_NE(proxy_, nullptr);
  }
  // The headers are taken by value, so adding the content type does not change the case's own
  // list.
  HttpReply chat(const std::string& body, std::vector<std::pair<std::string, std::string>> headers = {}) {
    headers.emplace_back("content-type", "application/json");
    return http_call("POST", proxy_->url("/v1/chat/completions"), body, headers, GetParam());
  }

  StandInPeer local_;
  StandInPeer upstream_;
  std::unique_ptr<ProxyProcess> proxy_;
};

// Both peers answer one byte over the limit, so whichever peer a road reads from, it reads too
// much.
TEST_P(PeerReplyLimit, ReplyPastTheLimitIsAnUnreadableReplyOnEveryWholeRoad) {
  local_.set_reply(generated_completion(kLimit + 1));
  upstream_.set_reply(generated_completion(kLimit + 1));
  const std::string upstream_text =
      "Failed to read upstream response: reading the response body from " + upstream_.url("/v1/chat/completions") + " failed";
  const std::string local_text =
      "Failed to read local LLM response: reading the response body from " + local_.url("/v1/chat/completions") + " failed";
  struct Case {
    const char* road;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string message;
  } cases[] = {
      {"bypass", R"({"model":"gpt-x","messages":[]})", {{"x-quorvane-bypass", "true"}}, upstream_text},
      {"pipeline", R"({"model":"gpt-x","messages":[{"role":"user","content":"Explain"}]})", {}, upstream_text},
      {"local", R"({"model":")" + std::string(kLocalModel) + R"(","messages":[]})", {}, local_text},
  };
  // The pipeline case reads two replies that are too long: the classifier reads the local reply
  // first, then the upstream reply is read and refused.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.road);
    auto reply = chat(c.body, c.headers);
    EXPECT_EQ(reply.status, 502) << reply.error;
    EXPECT_EQ(reply.header("content-type"), "application/json");
    EXPECT_EQ(reply.body, upstream_error(c.message));
  }
  // The pipeline's classifier read the local model's reply whole too, gave up at the limit and fell
  // back to the fast classifier.
  EXPECT_TRUE(proxy_->wait_for_out("Failed to parse LLM response: reading the response body from " +
                                   local_.url("/v1/chat/completions") + " failed, falling back to fast classifier"))
      << proxy_->out();
  // A road whose reply could not be read counts nothing, so all three counters stay at zero; the
  // health check then shows the proxy still serving.
  auto stats = nlohmann::json::parse(http_call("GET", proxy_->url("/stats"), {}, {}, GetParam()).body);
  EXPECT_EQ(stats["remote"]["requests"], 0);
  EXPECT_EQ(stats["remote"]["bypass_requests"], 0);
  EXPECT_EQ(stats["llm"]["requests"], 0);
  EXPECT_EQ(http_call("GET", proxy_->url("/health"), {}, {}, GetParam()).status, 200);
}

// Only the upstream is set up here, and the bypass header sends the request straight to it.
TEST_P(PeerReplyLimit, ReplyOfExactlyTheLimitIsRelayedWhole) {
  upstream_.set_reply(generated_completion(kLimit));
  auto reply = chat(R"({"model":"gpt-x","messages":[{"role":"user","content":"exact"}]})", {{"x-quorvane-bypass", "true"}});
  ASSERT_EQ(reply.status, 200) << reply.error;
  const auto sent = upstream_.wait_for_sent("exact", std::chrono::seconds(20));
  ASSERT_TRUE(sent && sent->sent);
  EXPECT_EQ(sent->sent->bytes, kLimit);
  EXPECT_EQ(reply.body.size(), kLimit);
  // The same size and the same SHA-256 as what the peer sent show the reply was relayed byte for
  // byte.
  EXPECT_EQ(sha256_hex(reply.body), sent->sent->sha256);
}

// Names the two instances Http1 and Http2, which are the names shown in test output.
INSTANTIATE_TEST_SUITE_P(Protocols, PeerReplyLimit, ::testing::Values(HttpVersion::Http1, HttpVersion::Http2),
                         [](const auto& info) { return info.param == HttpVersion::Http2 ? "Http2" : "Http1"; });

}  // namespace
}  // namespace quorvane::e2e
