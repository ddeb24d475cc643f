#pragma once
// The process's asynchronous runtime: one io_context run by a pool of worker threads (by default
// one per logical processor). Every connection, handler and timer runs on it. The runtime does
// not stop on its own: it runs until stop() or its destruction, which joins the workers.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <expected>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace quorvane::http {

class Runtime {
 public:
  // Starts `threads` workers, 0 meaning one per logical processor the process may run on. Fails
  // when a thread cannot be started.
  static std::expected<std::unique_ptr<Runtime>, std::error_code> create(unsigned threads = 0);

  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::io_context& context() { return context_; }
  boost::asio::any_io_executor executor() { return context_.get_executor(); }
  std::size_t thread_count() const { return workers_.size(); }

  // Runs `task` on the workers and waits for it on the calling thread, which must not be a worker.
  // An exception thrown by the task is rethrown here.
  template <typename T>
  T block_on(boost::asio::awaitable<T> task) {
    return boost::asio::co_spawn(context_, std::move(task), boost::asio::use_future).get();
  }

  // Stops the workers; pending work is abandoned. Idempotent.
  void stop();

 private:
  Runtime() = default;

  boost::asio::io_context context_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::vector<std::thread> workers_;
};

}  // namespace quorvane::http
