// The idle trim's decisions, with its clock and its trim stood in for: a loop trims once, on its
// own thread, after a quiet period that follows work; it waits while still working; it looks once
// more after a trim; and no timer is left armed on a quiet loop (io_context::run returns once
// nothing is pending).

#include "platform/runtime/idle_trim.hpp"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>

#include <chrono>
#include <deque>
#include <optional>
#include <thread>
#include <vector>

namespace quorvane::http::loops {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// CPU readings handed out in order (the last one repeats), counting how many were taken.
struct ScriptedCpu {
  std::deque<std::chrono::nanoseconds> readings;
  int taken = 0;
  std::chrono::nanoseconds operator()() {
    ++taken;
    const auto value = readings.front();
    if (readings.size() > 1) readings.pop_front();
    return value;
  }
};

struct Recorder {
  std::vector<std::thread::id> trims;
  ScriptedCpu cpu{{0ns}};
  IdleTrim::Settings settings(std::chrono::milliseconds quiet = 1ms) {
    IdleTrim::Settings s;
    s.quiet = quiet;
    s.follow_up = 3 * quiet;
    s.busy = 1ms;
    s.thread_cpu_time = [this] { return cpu(); };
    s.trim = [this] { trims.push_back(std::this_thread::get_id()); };
    return s;
  }
};

TEST(IdleTrim, QuietLoopArmsNothingAndNeverTrims) {
  asio::io_context loop;
  Recorder recorder;
  IdleTrim trim(loop, recorder.settings());
  loop.run();  // returns: nothing pending
  EXPECT_FALSE(trim.armed());
  EXPECT_TRUE(recorder.trims.empty());
  EXPECT_EQ(recorder.cpu.taken, 0);
}

TEST(IdleTrim, WorkNotedOnTheLoopTrimsOnceOnItsThreadThenLapses) {
  asio::io_context loop;
  Recorder recorder;
  IdleTrim trim(loop, recorder.settings());
  for (int i = 0; i < 3; ++i) asio::post(loop, [] { note_activity(); });
  std::thread::id loop_thread;
  std::thread runner([&] {
    loop_thread = std::this_thread::get_id();
    loop.run();
  });
  runner.join();  // the loop ran out of work: the timer lapsed
  EXPECT_FALSE(trim.armed());
  ASSERT_EQ(recorder.trims.size(), 1u);
  EXPECT_EQ(recorder.trims[0], loop_thread);
  // Work on a thread that runs no loop is no one's.
  note_activity();
  EXPECT_FALSE(trim.armed());
}

TEST(IdleTrim, LoopStillWorkingWaitsAndALoopThatRanAfterTheTrimTrimsAgain) {
  struct Case {
    const char* name;
    // CPU readings: one as each period begins, one as each period ends without work noted.
    std::deque<std::chrono::nanoseconds> cpu;
    bool work_in_first_period;
    int readings;
    std::size_t trims;
  };
  const Case cases[] = {
      {"quiet at once, quiet after", {0ns}, false, 4, 1},
      {"CPU used in two periods", {0ns, 5ms, 5ms, 10ms}, false, 8, 1},
      {"CPU up to the bound is quiet", {0ns, 1ms}, false, 4, 1},
      {"work noted without CPU", {0ns}, true, 5, 1},
      {"the loop ran after the trim", {0ns, 0ns, 0ns, 5ms}, false, 4, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context loop;
    Recorder recorder;
    recorder.cpu.readings = c.cpu;
    IdleTrim trim(loop, recorder.settings());
    asio::post(loop, [&] { trim.note_activity(); });
    if (c.work_in_first_period) asio::post(loop, [&] { trim.note_activity(); });
    loop.run();
    EXPECT_EQ(recorder.trims.size(), c.trims);
    EXPECT_EQ(recorder.cpu.taken, c.readings);
    EXPECT_FALSE(trim.armed());
  }
}

TEST(IdleTrim, WorkDuringTheLookAfterATrimStartsOver) {
  asio::io_context loop;
  Recorder recorder;
  auto settings = recorder.settings();
  std::optional<IdleTrim> trim;
  int trims = 0;
  settings.trim = [&] {
    if (++trims == 1) asio::post(loop, [&] { trim->note_activity(); });
  };
  trim.emplace(loop, settings);
  asio::post(loop, [&] { trim->note_activity(); });
  loop.run();
  EXPECT_EQ(trims, 2);
  EXPECT_FALSE(trim->armed());
}

}  // namespace
}  // namespace quorvane::http::loops
