#pragma once
// The chat route served in-process by the real HTTP server framework, with a state built from a
// configuration that points at two stand-in peers (local model server and upstream), and the
// helpers the road tests share: a plain POST over HTTP/1.1, the statistics snapshot, log lookups.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/chat_requests.hpp"
#include "support/stand_in_peers.hpp"
#include "support/server_harness.hpp"
#include "platform/http/service/router.hpp"
#include "support/log_capture.hpp"
#include "app/app_state.hpp"
#include "chat/chat_handler.hpp"
#include "stats/service_routes.hpp"

namespace quorvane::testing {

using http::testing::Http1Client;
using http::testing::TestServer;

class ChatRoadsTest : public ::testing::Test {
 protected:
  void SetUp() override { log::set_dispatcher(capture_); }
  void TearDown() override {
    if (HasFailure() || std::getenv("QUORVANE_TEST_LOGS"))
      for (const auto& event : capture_->events())
        std::fprintf(stderr, "  log %s %s\n", std::string(log::level_name(event.level)).c_str(), event.message.c_str());
    // Calls still on the curl threads resume on the server's io_context: let them end first.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (state_ && state_->client.calls_in_flight() > 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Then the clients themselves (the pipeline's too): their threads are joined while the
    // server's executors still exist.
    state_.reset();
    server_.reset();
    log::set_dispatcher(nullptr);
  }

  // The defaults, with both peers on loopback and a short limit for the local classification.
  Config base_config() const {
    Config config;
    config.llm.endpoint = local_.url("/v1/chat/completions");
    config.llm.timeout_secs = 5;
    config.server.upstream_url = upstream_.url("/v1");
    return config;
  }

  void start(Config config) {
    auto created = AppState::create(std::move(config));
    ASSERT_TRUE(created.has_value()) << created.error().debug();
    state_ = std::make_shared<AppState>(std::move(*created));
    http::Router router;
    // Every request of a test has ended before it tears down, so the handlers need no share of
    // the state (which lets TearDown end the state before the server).
    AppState* state = state_.get();
    router.route("/v1/chat/completions",
                 [state](http::Request& request) { return chat_completions_handler(state->chat(), request); });
    server_ = std::make_unique<TestServer>(std::move(router).into_handler());
  }
  void start() { start(base_config()); }

  // One POST of `body` with a JSON content type and the extra header lines given (each ending in
  // CRLF); the reply, or nullopt when the connection broke first.
  std::optional<Http1Client::Reply> post(const std::string& body, const std::string& extra_headers = "") {
    Http1Client client(server_->port());
    client.send(request_bytes(body, extra_headers));
    return client.read_reply();
  }
  static std::string request_bytes(const std::string& body, const std::string& extra_headers = "") {
    return "POST /v1/chat/completions HTTP/1.1\r\nhost: test\r\ncontent-type: application/json\r\n" + extra_headers +
           "content-length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }

  Stats stats() const {
    return state_->stats->read([](const Stats& s) { return s; });
  }
  std::uint64_t requests_processed() const {
    return state_->requests_processed->read([](const std::uint64_t& n) { return n; });
  }

  // The messages of events at `level` whose text matches `pattern` as a whole.
  std::vector<std::string> logged(log::Level level, const std::string& pattern) const {
    std::regex re(pattern);
    std::vector<std::string> found;
    for (const auto& event : capture_->events())
      if (event.level == level && std::regex_match(event.message, re)) found.push_back(event.message);
    return found;
  }
  bool logged_prefix(log::Level level, const std::string& prefix) const {
    for (const auto& event : capture_->events())
      if (event.level == level && event.message.starts_with(prefix)) return true;
    return false;
  }

  e2e::StandInPeer local_;
  e2e::StandInPeer upstream_;
  std::shared_ptr<AppState> state_;
  std::unique_ptr<TestServer> server_;
  std::shared_ptr<log::CaptureDispatcher> capture_ = std::make_shared<log::CaptureDispatcher>(log::Level::Debug);
};

// A reply body as a stand-in sends it, with the given usage.
inline std::string completion_body(const std::string& content, int prompt_tokens, int completion_tokens) {
  return R"({"id":"c1","object":"chat.completion","choices":[{"index":0,"message":{"role":"assistant","content":")" +
         content + R"("},"finish_reason":"stop"}],"usage":{"prompt_tokens":)" + std::to_string(prompt_tokens) +
         R"(,"completion_tokens":)" + std::to_string(completion_tokens) + "}}";
}

// A whole reply with a JSON content type.
inline e2e::PeerReply whole_reply(std::string body, int status = 200) {
  e2e::PeerReply reply;
  reply.status = status;
  reply.body = std::move(body);
  return reply;
}

// An event stream sent chunk by chunk.
inline e2e::PeerReply event_reply(std::vector<std::string> chunks, int status = 200) {
  e2e::PeerReply reply;
  reply.status = status;
  reply.headers = {{"content-type", "text/event-stream"}};
  reply.chunks = std::move(chunks);
  return reply;
}

// The escaped form of the arrow and dash the log lines use, for regular expressions.
inline constexpr const char* kArrow = "\u2192";
inline constexpr const char* kDash = "\u2014";

}  // namespace quorvane::testing
