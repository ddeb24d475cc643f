/*
 * Finds each loop's IdleTrim through a thread-local pointer that a task posted to the loop sets,
 * so note_activity() from work on that thread reaches it. Noted work arms a timer. When a period
 * ends, new work or CPU use above the busy bound re-arms it. A quiet period trims and arms one
 * follow-up, which trims again only if the loop was busy and then lapses.
 */
#include "platform/runtime/idle_trim.hpp"

#include <boost/asio/post.hpp>

#include <ctime>
#include <utility>

#include "platform/runtime/allocator_tuning.hpp"

namespace quorvane::http::loops {

namespace {

thread_local IdleTrim* loop_trim = nullptr;

std::chrono::nanoseconds thread_cpu_clock() {
  timespec now{};
  if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0) return {};
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

}  // namespace

void note_activity() {
  if (loop_trim) loop_trim->note_activity();
}

IdleTrim::IdleTrim(boost::asio::io_context& loop, Settings settings)
    : timer_(loop), settings_(std::move(settings)) {
  if (!settings_.thread_cpu_time) settings_.thread_cpu_time = &thread_cpu_clock;
  if (!settings_.trim) settings_.trim = &give_back_free_memory;
  // Posted rather than set here, so the pointer is set on the thread that runs the loop.
  boost::asio::post(loop, [this] { loop_trim = this; });
}

IdleTrim::~IdleTrim() {
  if (loop_trim == this) loop_trim = nullptr;
}

void IdleTrim::note_activity() {
  active_ = true;
  if (!armed_) arm(settings_.quiet);
}

void IdleTrim::arm(std::chrono::steady_clock::duration period) {
  armed_ = true;
  // Only work noted after arming keeps the next period from counting as quiet.
  active_ = false;
  cpu_at_arm_ = settings_.thread_cpu_time();
  timer_.expires_after(period);
  timer_.async_wait([this](const boost::system::error_code& ec) {
    if (!ec) period_over();
  });
}

bool IdleTrim::busy() const { return settings_.thread_cpu_time() - cpu_at_arm_ > settings_.busy; }

void IdleTrim::period_over() {
  armed_ = false;
  // Cleared here, so each trim is followed by at most one follow-up look.
  const bool following_up = std::exchange(following_up_, false);
  if (active_) {
    arm(settings_.quiet);
  } else if (following_up) {
    if (busy()) settings_.trim();
  } else if (busy()) {
    arm(settings_.quiet);
  } else {
    settings_.trim();
    following_up_ = true;
    arm(settings_.follow_up);
  }
}

}  // namespace quorvane::http::loops
