// Peers that close in the middle of their reply head, against the real proxy on every chat road
// and over both protocols: the client is told the peer could not be called, the road logs the
// line it logs for a failed call, and nothing is relayed as a reply.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "http_call.hpp"
#include "proxy_process.hpp"
#include "support/chat_requests.hpp"
#include "support/scripted_peer.hpp"

namespace quorvane::e2e {
namespace {

using RawPeer = quorvane::testing::TestServer;
using quorvane::testing::chat_body;
using quorvane::testing::is_classification;
using quorvane::testing::kLocalModel;
using quorvane::testing::TestReply;
using quorvane::testing::TestRequest;

// Each head is sent and the connection then closed, so the proxy never gets a complete head: a
// status line with no headers, a head cut in the middle of a header name, and a 503 head whose
// blank line never comes.
const std::vector<std::string> kCutHeads = {
    "HTTP/1.1 200 OK\r\n",
    "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Con",
    "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 10\r\n",
};

TEST(CutHead, IsAFailedCallOnEveryRoad) {
  // The index into kCutHeads that both peers' handlers read on every request; the loop below sets
  // it before each round of roads and protocols.
  std::atomic<std::size_t> head{0};
  const auto cut = [&](const TestRequest&) { return TestReply{.parts = {kCutHeads[head.load()]}, .close = true}; };
  RawPeer local([&](const TestRequest& request) {
    // Only a classification call gets a proper answer, an ARCHITECTURE intent, so the pipeline
    // road goes on to call the upstream; every other call to the local peer meets the cut head.
    if (!is_classification(request)) return cut(request);
    const std::string answer =
        R"({"id":"c","object":"chat.completion","created":1,"model":"m","choices":[{"index":0,"message":)"
        R"({"role":"assistant","content":"{\"intent\":\"ARCHITECTURE\",\"confidence\":0.9}"},"finish_reason":"stop"}],)"
        R"("usage":{"prompt_tokens":1,"completion_tokens":1,"total_tokens":2}})";
    return quorvane::testing::reply(200, "OK", answer, "Content-Type: application/json\r\n");
  });
  RawPeer upstream(cut);
  // The upstream road and the local model point at different peers, so each road's expected
  // message names its own peer's URL.
  auto proxy = start_proxy("server:\n  bind: \"127.0.0.1:0\"\n  upstream-url: \"" + upstream.url("/v1") +
                           "\"\nllm:\n  endpoint: \"" + local.url("/v1/chat/completions") + "\"\n",
                           ProcessOptions{.env = {{"NO_COLOR", "1"}}});
  ASSERT_NE(proxy, nullptr);

  const std::string upstream_url = upstream.url("/v1/chat/completions");
  const std::string local_url = local.url("/v1/chat/completions");
  struct Road {
    const char* name;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string message;  // after "Upstream error: "
    const char* log_line;  // the target and the start of the road's ERROR line; nullptr: none
  } roads[] = {
      {"pipeline forward", chat_body("gpt-4o", false), {}, "Failed to call upstream: request to " + upstream_url + " failed",
       "quorvane::server: Non-stream connect failed (model=gpt-4o "},
      {"local model", chat_body(kLocalModel, false), {}, "Failed to call local LLM: request to " + local_url + " failed",
       "quorvane::server: Local LLM failed (model=" },
      {"bypass", chat_body("gpt-4o", false), {{"x-quorvane-bypass", "true"}},
       "Failed to call upstream: request to " + upstream_url + " failed", nullptr},
      {"streamed upstream", chat_body("gpt-4o", true), {}, "Failed to call upstream: request to " + upstream_url + " failed",
       "quorvane::server: Stream connect failed (model=gpt-4o "},
      {"streamed local", chat_body(kLocalModel, true), {}, "Failed to call upstream: request to " + local_url + " failed",
       "quorvane::server: Local LLM stream failed (model="},
  };

  // The count of the roads' ERROR lines seen so far; it carries over every head, road and
  // protocol, so each call must add exactly one line, or none for the bypass.
  std::size_t error_lines_before = 0;
  // The roads' own ERROR lines; the reachability probe that a failed streamed send starts logs
  // its outcome whenever it ends.
  const auto error_lines = [&] {
    std::vector<std::string> found;
    std::istringstream lines(proxy->out());
    for (std::string line; std::getline(lines, line);)
      if (line.find(" ERROR ") != std::string::npos && line.find("TCP probe") == std::string::npos)
        found.push_back(line);
    return found;
  };
  // Three heads by five roads by two protocols makes thirty calls against the one proxy, and the
  // log checks accumulate across all of them.
  for (std::size_t h = 0; h < kCutHeads.size(); ++h) {
    head = h;
    for (const auto& road : roads) {
      for (const auto version : {HttpVersion::Http1, HttpVersion::Http2}) {
        SCOPED_TRACE(std::string(road.name) + " / " + kCutHeads[h] + (version == HttpVersion::Http2 ? " / h2" : " / h1"));
        auto headers = road.headers;
        headers.emplace_back("content-type", "application/json");
        const auto reply = http_call("POST", proxy->url("/v1/chat/completions"), road.body, headers, version);
        EXPECT_EQ(reply.status, 502) << reply.error;
        EXPECT_EQ(reply.header("content-type"), "application/json");
        EXPECT_EQ(reply.body,
                  R"({"error":{"code":"UPSTREAM_ERROR","message":"Upstream error: )" + road.message + R"("}})");
        // The ERROR line may be written after the reply has arrived, so roads that log wait for a
        // new line; the bypass logs nothing, so there is nothing to wait for.
        if (road.log_line)
          proxy->wait_for_out([&] { return error_lines().size() > error_lines_before; });
        const auto lines = error_lines();
        if (road.log_line) {
          // ASSERT ends the test on a wrong count, since every later comparison against
          // error_lines_before would then be off.
          ASSERT_EQ(lines.size(), error_lines_before + 1) << proxy->out();
          EXPECT_NE(lines.back().find(road.log_line), std::string::npos) << lines.back();
          EXPECT_NE(lines.back().find("connection closed before the response head was complete"), std::string::npos)
              << lines.back();
        } else {
          EXPECT_EQ(lines.size(), error_lines_before);
        }
        // The count is taken again from the lines just read, so the next call is compared against
        // everything logged up to now.
        error_lines_before = lines.size();
      }
    }
  }
  // The proxy's whole output is printed once, at the end, instead of with each failing
  // expectation.
  if (HasFailure()) std::fprintf(stderr, "proxy output:\n%s\n", proxy->out().c_str());
}

}  // namespace
}  // namespace quorvane::e2e
