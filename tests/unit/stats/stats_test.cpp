#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "stats/rw_locked.hpp"
#include "stats/stats.hpp"

using namespace quorvane;

namespace {

struct RecordCase {
  std::string name;
  std::function<void(Stats&)> apply;
  std::function<void(Stats&)> expect;  // builds the expected record from an empty one
};

class StatsRecord : public ::testing::TestWithParam<RecordCase> {};

TEST_P(StatsRecord, ChangesExactlyItsCounters) {
  Stats actual;
  GetParam().apply(actual);
  Stats expected;
  GetParam().expect(expected);
  EXPECT_EQ(actual, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Operations, StatsRecord,
    ::testing::Values(
        RecordCase{"local_llm_usage",
                   [](Stats& s) { record_local_llm_usage(s, "m", 10, 5); },
                   [](Stats& s) {
                     s.llm = {.requests = 1, .input_tokens = 10, .output_tokens = 5};
                     s.per_model["m"] = {.requests = 1, .input_tokens = 10, .output_tokens = 5};
                   }},
        RecordCase{"remote_usage_with_zero_tokens_still_counts",
                   [](Stats& s) { record_remote_usage(s, "m", 0, 0); },
                   [](Stats& s) {
                     s.remote.requests = 1;
                     s.per_model["m"] = {.requests = 1};
                   }},
        RecordCase{"bypass_request_counts_no_tokens_and_no_remote_request",
                   [](Stats& s) { record_bypass_request(s, "m"); },
                   [](Stats& s) {
                     s.remote.bypass_requests = 1;
                     s.per_model["m"] = {.requests = 1};
                   }},
        RecordCase{"bypass_with_tokens",
                   [](Stats& s) {
                     record_bypass_request(s, "m");
                     record_bypass_tokens(s, "m", 7, 3);
                   },
                   [](Stats& s) {
                     s.remote.bypass_requests = 1;
                     s.remote.input_tokens = 7;
                     s.remote.output_tokens = 3;
                     s.per_model["m"] = {.requests = 1, .input_tokens = 7, .output_tokens = 3};
                   }},
        RecordCase{"streamed_and_plain_request_share_one_entry",
                   [](Stats& s) {
                     record_remote_stream_start(s, "m");
                     record_remote_usage(s, "m", 2, 1);
                   },
                   [](Stats& s) {
                     s.remote.stream_requests = 1;
                     s.remote.requests = 1;
                     s.remote.input_tokens = 2;
                     s.remote.output_tokens = 1;
                     s.per_model["m"] = {.requests = 1, .input_tokens = 2, .output_tokens = 1,
                                         .stream_requests = 1};
                   }},
        RecordCase{"local_stream_start",
                   [](Stats& s) { record_local_stream_start(s, "m"); },
                   [](Stats& s) {
                     s.llm.stream_requests = 1;
                     s.per_model["m"] = {.stream_requests = 1};
                   }},
        RecordCase{"stream_usage_goes_to_its_group",
                   [](Stats& s) {
                     record_stream_usage(s, true, "m", 4, 6);
                     record_stream_usage(s, false, "m", 1, 2);
                   },
                   [](Stats& s) {
                     s.llm.stream_input_tokens = 4;
                     s.llm.stream_output_tokens = 6;
                     s.remote.stream_input_tokens = 1;
                     s.remote.stream_output_tokens = 2;
                     s.per_model["m"] = {.input_tokens = 5, .output_tokens = 8};
                   }},
        RecordCase{"mid_error_and_local_reply_touch_no_model",
                   [](Stats& s) {
                     record_stream_mid_error(s);
                     record_local_reply(s, 12);
                   },
                   [](Stats& s) {
                     s.remote.stream_mid_errors = 1;
                     s.local = {.requests = 1, .input_tokens_estimated = 12};
                   }},
        RecordCase{"model_names_compare_exactly",
                   [](Stats& s) {
                     record_local_stream_start(s, "Model");
                     record_local_stream_start(s, "model");
                   },
                   [](Stats& s) {
                     s.llm.stream_requests = 2;
                     s.per_model["Model"] = {.stream_requests = 1};
                     s.per_model["model"] = {.stream_requests = 1};
                   }}),
    [](const auto& info) { return info.param.name; });

TEST(StatsConcurrency, ParallelUpdatesUnderTheWriteLockAreAllCounted) {
  RwLocked<Stats> shared;
  constexpr int kThreads = 4;
  constexpr int kUpdates = 1000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kUpdates; ++i)
        shared.write([](Stats& s) { record_local_llm_usage(s, "m", 1, 2); });
    });
  for (auto& thread : threads) thread.join();
  shared.read([](const Stats& s) {
    EXPECT_EQ(s.llm.requests, std::uint64_t{kThreads * kUpdates});
    EXPECT_EQ(s.per_model.at("m").output_tokens, std::uint64_t{2 * kThreads * kUpdates});
  });
}

}  // namespace
