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
  runtime->work_.emplace(runtime->context_.get_executor());
  try {
    runtime->workers_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i)
      runtime->workers_.emplace_back([ctx = &runtime->context_] { ctx->run(); });
  } catch (const std::system_error& e) {
    runtime->stop();
    return std::unexpected(e.code());
  }
  return runtime;
}

void Runtime::stop() {
  work_.reset();
  context_.stop();
  for (auto& worker : workers_)
    if (worker.joinable() && worker.get_id() != std::this_thread::get_id()) worker.join();
}

Runtime::~Runtime() { stop(); }

}  // namespace quorvane::http
