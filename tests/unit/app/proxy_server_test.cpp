/*
 * Tests ProxyServer::create's handling of bind addresses, then the service handlers' replies built
 * from a running server's AppState. The stats tests write through both the state and its chat
 * context and read the same counters back. This shows the context shares the state's
 * configuration, pipeline and statistics. A concurrent test checks that each report is one
 * consistent snapshot of writes made under one lock.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "app/proxy_server.hpp"
#include "stats/service_routes.hpp"

using namespace quorvane;

namespace {

// Throws with the error's debug text, so a test that needs a working server stops at once if
// creation fails.
ProxyServer make_server(Config config = {}) {
  auto server = ProxyServer::create(std::move(config));
  if (!server) throw std::runtime_error(server.error().debug());
  return std::move(*server);
}

// The body must hold the string alternative, or std::get throws.
const std::string& body_of(const http::Response& response) { return std::get<std::string>(response.body); }

TEST(ProxyServerCreate, BindAddressMustBeASocketAddress) {
  struct Case {
    std::string bind;
    std::string display;  // empty: rejected
  };
  const Case cases[] = {
      {"localhost:8080", ""}, {"127.0.0.1", ""}, {"[::1]", ""}, {" 127.0.0.1:8080", ""},
      {"[::1]:8080", "[::1]:8080"}, {"0.0.0.0:0", "0.0.0.0:0"}, {"127.0.0.1:8080", "127.0.0.1:8080"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bind);
    Config config;
    config.server.bind = c.bind;
    auto server = ProxyServer::create(std::move(config));
    // Every rejected bind fails with the same nested validation error, which maps to status 500.
    if (c.display.empty()) {
      ASSERT_FALSE(server);
      EXPECT_EQ(server.error().debug(), R"(Config(Validation("Invalid bind address: invalid socket address syntax")))");
      EXPECT_EQ(server.error().status(), 500);
    } else {
      ASSERT_TRUE(server) << server.error().debug();
      EXPECT_EQ(server->addr().display(), c.display);
    }
  }
}

// Builds the stats reply from the state's configuration, request counter and statistics.
http::Response stats_reply(const AppState& state) {
  return stats_handler(state.config, *state.requests_processed, *state.stats);
}

TEST(ServiceHandlers, RepliesAreJsonWithStatus200) {
  Config config;
  config.llm.model = "x";
  auto server = make_server(std::move(config));
  for (const auto& response : {health_handler(), models_handler(server.state().config), stats_reply(server.state())}) {
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.headers.get("content-type"), "application/json");
  }
  EXPECT_EQ(body_of(health_handler()), R"({"service":"quorvane","status":"healthy","version":"0.1.0"})");
  EXPECT_EQ(body_of(models_handler(server.state().config)),
            R"({"data":[{"created":1700000000,"id":"x","object":"model","owned_by":"quorvane"}],"object":"list"})");
}

// The chat roads work on the server's own state: what they count is what the report shows, and
// there is one configuration and one pipeline.
TEST(ServiceHandlers, StatsShowUpdatesMadeThroughTheChatContextAndTheState) {
  Config config;
  config.server.upstream_url = "https://up.example/v1";
  auto server = make_server(std::move(config));
  const AppState& own = server.state();
  const ChatContext handlers = own.chat();
  // Equal addresses show the context refers to the state's own configuration and pipeline, not
  // copies of them.
  EXPECT_EQ(&handlers.config, &own.config);
  EXPECT_EQ(&handlers.pipeline, &own.pipeline);

  // The request counter is written through both paths: 2 by the state, then 1 by the context,
  // giving requests_processed 3.
  own.requests_processed->write([](std::uint64_t& count) { count += 2; });
  handlers.requests_processed.write([](std::uint64_t& count) { ++count; });
  own.stats->write([](Stats& stats) { record_local_llm_usage(stats, "b", 10, 5); });
  handlers.stats->write([](Stats& stats) {
    record_remote_usage(stats, "A", 100, 20);
    record_remote_stream_start(stats, "a");
  });
  own.stats->write([](Stats& stats) {
    record_bypass_request(stats, "a");
    record_bypass_tokens(stats, "a", 1, 2);
    record_local_stream_start(stats, "b");
  });

  // Traced from the writes above: remote input is 100 + 1 = 101, output 20 + 2 = 22, total 123.
  // Local model b shows under llm as 10 + 5 = 15. Remote requests is 1, from A only, since the
  // bypass on a is counted apart under bypass_requests.
  const std::string expected =
      R"({"image_pipeline_enabled":true,)"
      R"("llm":{"input_tokens":10,"output_tokens":5,"requests":1,"stream_input_tokens":0,)"
      R"("stream_output_tokens":0,"stream_requests":1,"total_tokens":15},)"
      R"("local":{"input_tokens_estimated":0,"requests":0},)"
      R"("local_llm":"http://127.0.0.1:8081/v1/chat/completions",)"
      R"("per_model":{)"
      R"("A":{"input_tokens":100,"output_tokens":20,"requests":1,"stream_requests":0,"total_tokens":120},)"
      R"("a":{"input_tokens":1,"output_tokens":2,"requests":1,"stream_requests":1,"total_tokens":3},)"
      R"("b":{"input_tokens":10,"output_tokens":5,"requests":1,"stream_requests":1,"total_tokens":15}},)"
      R"("remote":{"bypass_requests":1,"input_tokens":101,"output_tokens":22,"requests":1,)"
      R"("stream_input_tokens":0,"stream_mid_errors":0,"stream_output_tokens":0,"stream_requests":1,)"
      R"("total_input_tokens":101,"total_output_tokens":22,"total_tokens":123},)"
      R"("requests_processed":3,"tool_execution_enabled":true,"upstream":"https://up.example/v1"})";
  EXPECT_EQ(body_of(stats_reply(own)), expected);
}

// Reports taken while updates run are each one consistent snapshot: a record operation and the
// additions that follow it under the same lock are never seen half done.
TEST(ServiceHandlers, StatsReportNeverShowsAHalfDoneUpdate) {
  auto server = make_server();
  const AppState& state = server.state();
  constexpr int kUpdates = 2000;
  // Each write records one bypass request and its 3 and 4 tokens together. A reader can therefore
  // check that input is 3 × bypass and output is 4 × bypass.
  std::thread writer([&] {
    for (int i = 0; i < kUpdates; ++i) {
      state.stats->write([](Stats& stats) {
        record_bypass_request(stats, "m");
        record_bypass_tokens(stats, "m", 3, 4);
      });
    }
  });
  for (int i = 0; i < 200; ++i) {
    auto report = nlohmann::json::parse(body_of(stats_reply(state)));
    const auto bypass = report["remote"]["bypass_requests"].get<std::uint64_t>();
    EXPECT_EQ(report["remote"]["input_tokens"].get<std::uint64_t>(), 3 * bypass);
    EXPECT_EQ(report["remote"]["output_tokens"].get<std::uint64_t>(), 4 * bypass);
    // The per-model entry for m is read only once a bypass has been seen.
    if (bypass > 0) {
      EXPECT_EQ(report["per_model"]["m"]["requests"].get<std::uint64_t>(), bypass);
    }
  }
  writer.join();
  auto final_report = nlohmann::json::parse(body_of(stats_reply(state)));
  // After the join, all 2000 writes have landed: 2000 × (3 + 4) = 14000 total tokens.
  EXPECT_EQ(final_report["remote"]["total_tokens"].get<std::uint64_t>(), 7u * kUpdates);
}

}  // namespace
