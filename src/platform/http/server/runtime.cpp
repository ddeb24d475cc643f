#include "platform/http/server/runtime.hpp"

#include <sched.h>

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

}  // namespace

std::expected<std::unique_ptr<Runtime>, std::error_code> Runtime::create(unsigned threads) {
  if (threads == 0) threads = usable_processors();
  std::unique_ptr<Runtime> runtime(new Runtime());
  try {
    runtime->loops_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) runtime->loops_.push_back(std::make_unique<Loop>());
    for (auto& loop : runtime->loops_)
      loop->thread = std::thread([context = &loop->context] { loops::run(*context); });
  } catch (const std::system_error& e) {
    runtime->stop();
    return std::unexpected(e.code());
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
    if (loop->thread.joinable() && loop->thread.get_id() != std::this_thread::get_id()) loop->thread.join();
}

Runtime::~Runtime() { stop(); }

}  // namespace quorvane::http
