/*
 * Tests the Stats record functions: each record_* call is checked against a Stats built by hand.
 * It then covers the per-model limits on name length and table size, and the single warning each
 * limit logs. Last, it checks updates made from several threads through RwLocked. The limit tests
 * run every booking in kModelBookings against every LimitCase. They build the expected record by
 * replaying the same booking under the name "x" on an empty Stats.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include "stats/rw_locked.hpp"
#include "stats/stats.hpp"
#include "support/log_capture.hpp"

using namespace quorvane;

namespace {

// One operation under test. apply runs record calls on an empty Stats, and expect fills a second
// empty Stats by hand; the two must then compare equal as whole records.
struct RecordCase {
  std::string name;
  std::function<void(Stats&)> apply;
  std::function<void(Stats&)> expect;  // builds the expected record from an empty one
};

class StatsRecord : public ::testing::TestWithParam<RecordCase> {};

// Whole-record equality means a counter that the operation touches but expect leaves out makes the
// case fail.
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
                     // Designated initializers leave every unnamed field at zero, so only the
                     // listed counters are claimed to change.
                     s.llm = {.requests = 1, .input_tokens = 10, .output_tokens = 5};
                     s.per_model["m"] = {.requests = 1, .input_tokens = 10, .output_tokens = 5};
                   }},
        RecordCase{"remote_usage_with_zero_tokens_still_counts",
                   [](Stats& s) { record_remote_usage(s, "m", 0, 0); },
                   [](Stats& s) {
                     s.remote.requests = 1;
                     // Zero tokens still add one request to the remote group and to the model's
                     // entry.
                     s.per_model["m"] = {.requests = 1};
                   }},
        RecordCase{"bypass_request_counts_no_tokens_and_no_remote_request",
                   [](Stats& s) { record_bypass_request(s, "m"); },
                   [](Stats& s) {
                     s.remote.bypass_requests = 1;
                     // A bypass adds a per-model request but leaves remote.requests at zero,
                     // counting only in bypass_requests.
                     s.per_model["m"] = {.requests = 1};
                   }},
        RecordCase{"bypass_with_tokens",
                   [](Stats& s) {
                     record_bypass_request(s, "m");
                     // Bypass tokens land in the remote input and output totals and in the model
                     // entry, not in any stream counter.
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
                     // A stream start and a plain reply for the same model merge into one
                     // per-model entry that holds both request kinds.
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
                     // Stream usage adds tokens but no requests. The model entry sums both groups:
                     // 4+1=5 input and 6+2=8 output.
                     s.per_model["m"] = {.input_tokens = 5, .output_tokens = 8};
                   }},
        RecordCase{"mid_error_and_local_reply_touch_no_model",
                   [](Stats& s) {
                     record_stream_mid_error(s);
                     // Neither call names a model, so per_model stays empty; the local reply
                     // counts one request with its estimated input of 12.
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
                     // "Model" and "model" get separate entries, so names are not folded to one
                     // case.
                     s.per_model["model"] = {.stream_requests = 1};
                   }}),
    [](const auto& info) { return info.param.name; });

// Each way a model is booked, from the roads' point of view: a whole reply from either peer, a
// bypass with its tokens, and a stream start followed by the usage the relay finds later.
struct ModelBooking {
  std::string name;
  // The model name is a parameter so the same booking can run under "x" and under each limit
  // case's name.
  std::function<void(Stats&, std::string_view)> apply;
};

// Five bookings, one per road, each with fixed token counts so a replay under another name changes
// the same counters.
const std::vector<ModelBooking> kModelBookings = {
    {"local_llm_usage", [](Stats& s, std::string_view m) { record_local_llm_usage(s, m, 10, 5); }},
    {"remote_usage", [](Stats& s, std::string_view m) { record_remote_usage(s, m, 7, 3); }},
    {"bypass",
     [](Stats& s, std::string_view m) {
       record_bypass_request(s, m);
       record_bypass_tokens(s, m, 4, 2);
     }},
    {"remote_stream",
     [](Stats& s, std::string_view m) {
       record_remote_stream_start(s, m);
       record_stream_usage(s, false, m, 6, 1);
     }},
    {"local_stream",
     [](Stats& s, std::string_view m) {
       record_local_stream_start(s, m);
       record_stream_usage(s, true, m, 2, 9);
     }},
};

// Zero-padded to four digits: filler_name(7) is "filler-0007". This keeps names distinct and lets
// a test rebuild a name already in the table.
std::string filler_name(std::size_t i) { return fmt::format("filler-{:04}", i); }

// A record whose table holds `entries` models with nothing counted yet.
Stats with_models(std::size_t entries) {
  Stats stats;
  // Default entries take table slots without adding to any counter.
  for (std::size_t i = 0; i < entries; ++i) stats.per_model[filler_name(i)] = {};
  return stats;
}

// entries_before fills the table first, model is the name then booked, and gets_entry says whether
// that name should end up with its own entry.
struct LimitCase {
  std::string name;
  std::size_t entries_before;
  std::string model;
  bool gets_entry;
};

// The cases sit on each side of both limits. The last one books filler-0007, already in a full
// table, which must still be counted.
const std::vector<LimitCase> kLimitCases = {
    {"name_at_length_limit", 0, std::string(kMaxModelNameBytes, 'n'), true},
    {"name_one_byte_over", 0, std::string(kMaxModelNameBytes + 1, 'n'), false},
    {"last_free_entry", kMaxModelEntries - 1, "new", true},
    {"full_table_refuses_new_name", kMaxModelEntries, "new", false},
    {"full_table_keeps_counting_known_name", kMaxModelEntries, filler_name(7), true},
};

class StatsModelLimits : public ::testing::TestWithParam<std::tuple<LimitCase, ModelBooking>> {};

// A refused name changes its path's counters exactly as an admitted one does, and nothing else.
TEST_P(StatsModelLimits, PathTotalsCountEveryRequestAndOnlyAdmittedNamesGetAnEntry) {
  const auto& [limit, booking] = GetParam();
  Stats alone;
  // Booking under "x" in an empty record shows what this booking alone changes, both in the path
  // groups and in one entry.
  booking.apply(alone, "x");

  Stats expected = with_models(limit.entries_before);
  expected.local = alone.local;
  expected.remote = alone.remote;
  expected.llm = alone.llm;
  // The entry is copied under the case's name only when admitted; otherwise the filler entries
  // stay the whole table.
  if (limit.gets_entry) expected.per_model[limit.model] = alone.per_model.at("x");

  Stats actual = with_models(limit.entries_before);
  booking.apply(actual, limit.model);
  EXPECT_EQ(actual, expected);
  // The table must not grow past kMaxModelEntries, even in the full-table cases.
  EXPECT_LE(actual.per_model.size(), kMaxModelEntries);
}

// Combine gives 5 limit cases times 5 bookings, 25 tests named like last_free_entry_bypass.
INSTANTIATE_TEST_SUITE_P(Cases, StatsModelLimits,
                         ::testing::Combine(::testing::ValuesIn(kLimitCases), ::testing::ValuesIn(kModelBookings)),
                         [](const auto& info) {
                           return std::get<0>(info.param).name + "_" + std::get<1>(info.param).name;
                         });

class StatsLimitLog : public ::testing::Test {
 protected:
  // The capturing dispatcher is set for each test and cleared in TearDown so later tests do not
  // log into it.
  void SetUp() override { log::set_dispatcher(capture_); }
  void TearDown() override { log::set_dispatcher(nullptr); }
  std::shared_ptr<log::CaptureDispatcher> capture_ = std::make_shared<log::CaptureDispatcher>();
};

// Five names each longer than kMaxModelNameBytes, and five new names on a full table, yield only
// two events. The length warning comes first because the first stream start runs before the first
// bypass.
TEST_F(StatsLimitLog, EachLimitIsLoggedOnceAtWarnWhateverTheNumberOfRefusedRequests) {
  Stats stats = with_models(kMaxModelEntries);
  for (int i = 0; i < 5; ++i) {
    record_remote_stream_start(stats, std::string(kMaxModelNameBytes + 1 + i, 'n'));
    record_bypass_request(stats, fmt::format("new-{}", i));
  }
  const auto events = capture_->events();
  ASSERT_EQ(events.size(), 2u);
  for (const auto& event : events) {
    EXPECT_EQ(event.level, log::Level::Warn);
    EXPECT_EQ(event.target, "quorvane::server");
  }
  // The message texts state the limits as 256 bytes and 1024 models.
  EXPECT_EQ(events[0].message,
            "Model name longer than 256 bytes: its requests count in their path's totals but get no "
            "per-model statistics (logged once)");
  EXPECT_EQ(events[1].message,
            "Per-model statistics are full at 1024 models: requests of further models count in their "
            "path's totals but get no per-model statistics (logged once)");
  // Refused names still count in their path's totals: five stream starts and five bypasses.
  EXPECT_EQ(stats.remote.stream_requests, 5u);
  EXPECT_EQ(stats.remote.bypass_requests, 5u);
}

TEST_F(StatsLimitLog, NamesWithinTheLimitsLogNothing) {
  // With one slot free, the name exactly at the length limit takes it. filler-0000 is already
  // known, so neither limit is crossed and nothing is logged.
  Stats stats = with_models(kMaxModelEntries - 1);
  record_remote_usage(stats, std::string(kMaxModelNameBytes, 'n'), 1, 1);
  record_remote_usage(stats, filler_name(0), 1, 1);
  EXPECT_TRUE(capture_->events().empty());
}

// Four threads each record 1000 calls under the write lock, giving 4000 requests and 2 times 4000
// = 8000 output tokens. A lost update would show a lower count.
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
  // read runs after every thread has joined, so it sees all the writes.
  shared.read([](const Stats& s) {
    EXPECT_EQ(s.llm.requests, std::uint64_t{kThreads * kUpdates});
    EXPECT_EQ(s.per_model.at("m").output_tokens, std::uint64_t{2 * kThreads * kUpdates});
  });
}

}  // namespace
