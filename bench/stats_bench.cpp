// What "/stats" holds the statistics read lock for, with the per-model table full (every name at
// the length limit): every booking of every request waits while it is held. BM_StatsCopy is what
// the handler does under the lock, a copy of the record; BM_StatsReport builds the JSON tree from
// it and BM_StatsReportText writes the text, both after the lock is released. Each of the two
// reports its time per run as a multiple of the copy's in the counter "x_copy".

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>

#include <fmt/format.h>

#include "config/config.hpp"
#include "platform/json/json_writer.hpp"
#include "stats/service_routes.hpp"
#include "stats/stats.hpp"

namespace {

using namespace quorvane;
using Clock = std::chrono::steady_clock;

const Stats& full_table() {
  static const Stats stats = [] {
    Stats s;
    for (std::size_t i = 0; i < kMaxModelEntries; ++i) {
      std::string name = fmt::format("model-{:04}-", i);
      name.resize(kMaxModelNameBytes, 'x');
      record_remote_usage(s, name, 1000 + i, 200 + i);
      record_remote_stream_start(s, name);
    }
    return s;
  }();
  return stats;
}

// The copy's time per run, the best of a few, measured once per process.
double copy_seconds() {
  static const double seconds = [] {
    double best = 1e9;
    for (int i = 0; i < 50; ++i) {
      const auto start = Clock::now();
      Stats copy = full_table();
      benchmark::DoNotOptimize(copy);
      best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
  }();
  return seconds;
}

template <typename Body>
void against_copy(benchmark::State& state, Body&& body) {
  double best = 1e9;
  for (auto _ : state) {
    const auto start = Clock::now();
    body();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  state.counters["x_copy"] = best / copy_seconds();
}

void BM_StatsCopy(benchmark::State& state) {
  for (auto _ : state) {
    Stats copy = full_table();
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_StatsCopy)->Unit(benchmark::kMicrosecond);

void BM_StatsReport(benchmark::State& state) {
  const Config config;
  against_copy(state, [&] { benchmark::DoNotOptimize(stats_json(config, 1, full_table())); });
}
BENCHMARK(BM_StatsReport)->Unit(benchmark::kMicrosecond);

void BM_StatsReportText(benchmark::State& state) {
  const nlohmann::json report = stats_json(Config{}, 1, full_table());
  against_copy(state, [&] { benchmark::DoNotOptimize(json::write_value(report)); });
}
BENCHMARK(BM_StatsReportText)->Unit(benchmark::kMicrosecond);

}  // namespace
