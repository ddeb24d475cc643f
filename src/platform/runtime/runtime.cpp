#include "platform/runtime/runtime.hpp"

#include <sched.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/system/system_error.hpp>

#include <new>

namespace quorvane::http {

namespace {

// The processors this process may run on: fewer than the machine has under taskset or a cpuset,
// where a thread per online processor would only queue behind the others.
unsigned usable_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

// Asio makes a loop's event queue (its epoll, wake-up and timer descriptors) with the first socket
// or timer on it. Made here, a shortage of descriptors fails the start-up instead of throwing out
// of the accept loop on a loop's first connection. A timer makes the queue and keeps nothing open.
void make_event_queue(boost::asio::io_context& loop) { boost::asio::steady_timer first_timer(loop); }

}  // namespace

std::expected<std::unique_ptr<Runtime>, std::error_code> Runtime::create(unsigned threads) {
  if (threads == 0) threads = usable_processors();
  std::unique_ptr<Runtime> runtime;
  auto fail = [&runtime](std::error_code code) -> std::unexpected<std::error_code> {
    if (runtime) runtime->stop();
    return std::unexpected(code);
  };
  try {
    runtime.reset(new Runtime());
    runtime->loops_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) {
      runtime->loops_.push_back(std::make_unique<Loop>());
      make_event_queue(runtime->loops_.back()->context);
    }
    for (auto& loop : runtime->loops_) {
      auto thread = loops::Thread::start(loop->context);
      if (!thread) return fail(std::error_code(thread.error(), std::generic_category()));
      loop->thread = std::move(*thread);
    }
  } catch (const boost::system::system_error& e) {  // no event queue
    return fail(e.code());
  } catch (const std::bad_alloc&) {
    return fail(std::make_error_code(std::errc::not_enough_memory));
  }
  return runtime;
}

boost::asio::io_context& Runtime::next_loop() {
  return loops_[turn_.fetch_add(1, std::memory_order_relaxed) % loops_.size()]->context;
}

void Runtime::stop() {
  // Unregistered first, so nothing posts to a loop from here on.
  for (auto& loop : loops_) loop->registration.reset();
  for (auto& loop : loops_) {
    loop->work.reset();
    loop->context.stop();
  }
  for (auto& loop : loops_)
    loop->thread.join();  // not the calling thread's own
}

Runtime::~Runtime() { stop(); }

}  // namespace quorvane::http
