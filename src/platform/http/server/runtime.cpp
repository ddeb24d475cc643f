#include "platform/http/server/runtime.hpp"

namespace quorvane::http {

std::expected<std::unique_ptr<Runtime>, std::error_code> Runtime::create(unsigned threads) {
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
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
