// The bounds of the per-model statistics in the running proxy: a request whose model name is too
// long, or new once the table is full, is served and counted in its path's totals but gets no
// per-model entry, and each limit is logged once; models already in the table keep counting,
// the usage that the stream relay books late included.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>
#include <vector>

#include "http_call.hpp"
#include "proxy_process.hpp"
#include "stand_in_peers.hpp"
#include "stats/stats.hpp"
#include "support/chat_requests.hpp"
#include "support/wait.hpp"

namespace quorvane::e2e {
namespace {

using namespace std::chrono_literals;
using quorvane::testing::chat_body;
using quorvane::testing::eventually;

const std::vector<std::pair<std::string, std::string>> kJson = {{"content-type", "application/json"}};
const std::vector<std::pair<std::string, std::string>> kBypass = {{"content-type", "application/json"},
                                                                   {"x-quorvane-bypass", "true"}};

constexpr std::string_view kLongNameLine = "Model name longer than 256 bytes";
constexpr std::string_view kFullTableLine = "Per-model statistics are full at 1024 models";

// A bypass reply with 5 prompt and 6 completion tokens; a stream whose usage says 10 and 3.
PeerReply completion() {
  PeerReply reply;
  reply.body = R"({"id":"c1","object":"chat.completion","choices":[],"usage":{"prompt_tokens":5,"completion_tokens":6}})";
  return reply;
}
PeerReply event_stream() {
  PeerReply reply;
  reply.headers = {{"content-type", "text/event-stream"}};
  reply.chunks = {"data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"ok\"}}]}\n\n",
                  "data: {\"choices\":[],\"usage\":{\"prompt_tokens\":10,\"completion_tokens\":3}}\n\n",
                  "data: [DONE]\n\n"};
  return reply;
}

std::size_t occurrences(const std::string& text, std::string_view part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

std::string named(std::size_t bytes, char fill) { return std::string(bytes, fill); }

class ModelLimitsE2e : public ::testing::TestWithParam<HttpVersion> {
 protected:
  void SetUp() override {
    upstream_.set_reply(completion());
    upstream_.set_stream_reply(event_stream());
    proxy_ = start_proxy("server:\n  bind: \"127.0.0.1:0\"\n  upstream-url: \"" + upstream_.url("/v1") +
                         "\"\nllm:\n  endpoint: \"" + local_.url("/v1/chat/completions") + "\"\n");
    ASSERT_NE(proxy_, nullptr);
  }
  void TearDown() override {
    if (HasFailure() && proxy_) std::fprintf(stderr, "proxy output:\n%.4000s\n", proxy_->out().c_str());
  }

  // Sends a request to `model`, streamed or bypassed, and checks it was served in full.
  void serve(const std::string& model, bool stream) {
    auto reply = http_call("POST", proxy_->url("/v1/chat/completions"), chat_body(model, stream, "Explain the design"),
                           stream ? kJson : kBypass, GetParam());
    ASSERT_EQ(reply.status, 200) << reply.error;
    ASSERT_EQ(reply.body, stream ? "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"ok\"}}]}\n\n"
                                   "data: {\"choices\":[],\"usage\":{\"prompt_tokens\":10,\"completion_tokens\":3}}\n\n"
                                   "data: [DONE]\n\n"
                                 : completion().body);
  }
  nlohmann::json stats() {
    return nlohmann::json::parse(http_call("GET", proxy_->url("/stats"), {}, {}, GetParam()).body, nullptr, false);
  }
  // Waits until the stream relay has booked the usage of `streams` streams.
  bool streams_booked(std::uint64_t streams) {
    return eventually([&] { return stats()["remote"]["stream_input_tokens"] == 10 * streams; }, 10000ms);
  }

  StandInPeer local_;
  StandInPeer upstream_;
  std::unique_ptr<ProxyProcess> proxy_;
};

TEST_P(ModelLimitsE2e, NamesPastTheLengthLimitAreServedAndCountedInTheirPathOnly) {
  const std::string at_limit = named(kMaxModelNameBytes, 'a');
  serve(at_limit, false);
  serve(at_limit, true);
  for (const std::string& model : {named(kMaxModelNameBytes + 1, 'b'), named(64 * 1024, 'c')}) {
    serve(model, false);
    serve(model, true);
  }
  ASSERT_TRUE(streams_booked(3));

  const auto report = stats();
  EXPECT_EQ(report["per_model"].size(), 1u);
  EXPECT_EQ(report["per_model"][at_limit],
            nlohmann::json::parse(
                R"({"input_tokens":15,"output_tokens":9,"requests":1,"stream_requests":1,"total_tokens":24})"));
  EXPECT_EQ(report["remote"]["bypass_requests"], 3);
  EXPECT_EQ(report["remote"]["input_tokens"], 15);
  EXPECT_EQ(report["remote"]["stream_requests"], 3);
  EXPECT_EQ(report["remote"]["stream_output_tokens"], 9);
  EXPECT_EQ(report["requests_processed"], 6);
  ASSERT_TRUE(proxy_->wait_for_out(kLongNameLine));
  EXPECT_EQ(occurrences(proxy_->out(), kLongNameLine), 1u);
  EXPECT_EQ(occurrences(proxy_->out(), kFullTableLine), 0u);
}

TEST_P(ModelLimitsE2e, AFullTableRefusesNewModelsAndKeepsCountingItsOwn) {
  // The first model is in the table before it fills; its stream's usage is booked after.
  serve("first", true);
  for (std::size_t i = 1; i < kMaxModelEntries; ++i) serve("filler-" + std::to_string(i), false);
  ASSERT_EQ(stats()["per_model"].size(), kMaxModelEntries);
  EXPECT_EQ(occurrences(proxy_->out(), kFullTableLine), 0u);

  serve("new-1", true);
  serve("new-2", false);
  serve("first", true);
  serve("first", false);
  ASSERT_TRUE(streams_booked(3));

  const auto report = stats();
  EXPECT_EQ(report["per_model"].size(), kMaxModelEntries);
  EXPECT_FALSE(report["per_model"].contains("new-1"));
  EXPECT_FALSE(report["per_model"].contains("new-2"));
  EXPECT_EQ(report["per_model"]["first"],
            nlohmann::json::parse(
                R"({"input_tokens":25,"output_tokens":12,"requests":1,"stream_requests":2,"total_tokens":37})"));
  EXPECT_EQ(report["remote"]["bypass_requests"], kMaxModelEntries + 1);
  EXPECT_EQ(report["remote"]["stream_requests"], 3);
  ASSERT_TRUE(proxy_->wait_for_out(kFullTableLine));
  EXPECT_EQ(occurrences(proxy_->out(), kFullTableLine), 1u);
  EXPECT_EQ(occurrences(proxy_->out(), kLongNameLine), 0u);
}

INSTANTIATE_TEST_SUITE_P(BothProtocols, ModelLimitsE2e, ::testing::Values(HttpVersion::Http1, HttpVersion::Http2),
                         [](const auto& info) { return info.param == HttpVersion::Http1 ? "Http1" : "Http2"; });

}  // namespace
}  // namespace quorvane::e2e
