/*
 * Checks the JSON bodies of the health, models and stats routes by comparing their compact dumps
 * with fixed strings. The stats totals are fed through the record_* functions of the stats module.
 * So these tests also pin how the per-path and per-model sums are formed from those raw counters.
 */
#include <gtest/gtest.h>

#include <string>

#include "config/config.hpp"
#include "stats/service_routes.hpp"
#include "stats/stats.hpp"
#include "support/fresh_stats.hpp"

using namespace quorvane;

namespace {

// dump() with no indent gives one line, and nlohmann::json keeps object keys sorted, so every
// expected string lists its keys in alphabetical order.
std::string compact(const nlohmann::json& value) { return value.dump(); }

TEST(ServiceRoutesJson, HealthAndModelsBodies) {
  EXPECT_EQ(compact(health_json()), R"({"service":"quorvane","status":"healthy","version":"0.1.0"})");
  Config config;
  // The one-character name "x" comes back as the id of the single model entry.
  config.llm.model = std::string(1, 'x');
  EXPECT_EQ(compact(models_json(config)),
            R"({"data":[{"created":1700000000,"id":"x","object":"model","owned_by":"quorvane"}],)"
            R"("object":"list"})");
}

TEST(ServiceRoutesJson, FreshStatsReportEveryCounterZeroAndTheConfiguredPlaces) {
  Config config;
  config.server.upstream_url = "https://up.example/v1";
  config.llm.endpoint = "http://127.0.0.1:9/v1/chat/completions";
  config.image_pipeline.enabled = false;
  // kFreshStats is compared whole, so it has to match the zero request count and empty Stats. It
  // also has to match the upstream, endpoint and image pipeline settings made just above.
  EXPECT_EQ(compact(stats_json(config, 0, Stats{})), quorvane::testing::kFreshStats);
}

TEST(ServiceRoutesJson, TotalsAndModelOrderAfterUpdates) {
  Stats stats;
  record_local_llm_usage(stats, "b", 10, 5);
  record_local_stream_start(stats, "A");
  record_stream_usage(stats, true, "A", 3, 4);
  record_remote_usage(stats, "a", 100, 20);
  record_remote_stream_start(stats, "a");
  record_stream_usage(stats, false, "a", 7, 9);
  record_bypass_request(stats, "a");
  record_bypass_tokens(stats, "a", 1, 2);
  record_stream_mid_error(stats);
  record_local_reply(stats, 6);

  // Worked sums: llm total is 10+5+3+4=22. Remote input is 100+1=101 and output 20+2=22. Adding
  // the stream tokens 7 and 9 gives 108 and 31, for a total of 139.
  auto report = stats_json(Config{}, 42, stats);
  EXPECT_EQ(report["requests_processed"], 42u);
  EXPECT_EQ(compact(report["llm"]),
            R"({"input_tokens":10,"output_tokens":5,"requests":1,"stream_input_tokens":3,)"
            R"("stream_output_tokens":4,"stream_requests":1,"total_tokens":22})");
  EXPECT_EQ(compact(report["local"]), R"({"input_tokens_estimated":6,"requests":1})");
  EXPECT_EQ(compact(report["remote"]),
            R"({"bypass_requests":1,"input_tokens":101,"output_tokens":22,"requests":1,)"
            R"("stream_input_tokens":7,"stream_mid_errors":1,"stream_output_tokens":9,)"
            R"("stream_requests":1,"total_input_tokens":108,"total_output_tokens":31,)"
            R"("total_tokens":139})");
  // "A" has requests 0 because a stream start only bumps stream_requests. "a" has 2, one from the
  // remote reply and one from the bypass. "A" sorts before "a" by byte value.
  EXPECT_EQ(compact(report["per_model"]),
            R"({"A":{"input_tokens":3,"output_tokens":4,"requests":0,"stream_requests":1,"total_tokens":7},)"
            R"("a":{"input_tokens":108,"output_tokens":31,"requests":2,"stream_requests":1,"total_tokens":139},)"
            R"("b":{"input_tokens":10,"output_tokens":5,"requests":1,"stream_requests":0,"total_tokens":15}})");
}

TEST(ServiceRoutesJson, TotalsWrapAsUnsignedSums) {
  Stats stats;
  record_remote_usage(stats, "m", UINT64_MAX, 2);
  auto [name, entry] = model_stats_json("m", stats.per_model.at("m"));
  EXPECT_EQ(name, "m");
  // UINT64_MAX plus 2 wraps modulo 2^64 to 1.
  EXPECT_EQ(entry["total_tokens"], 1u);
}

}  // namespace
