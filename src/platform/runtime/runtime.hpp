#pragma once
// The process's asynchronous runtime: one loop per worker thread (by default one per logical
// processor the process may use), each an io_context run by its thread alone. A connection is
// served on one loop from its accept to its end, and the HTTP client keeps a pool per loop, so a
// request and its peer calls never wait for another thread to wake up. Each loop gives the memory
// a burst left free back once it has gone quiet (idle_trim.hpp). The first loop also runs
// the accept loop and block_on's task. The runtime does not stop on its own: it runs until stop()
// or its destruction, which joins the workers.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <expected>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/runtime/idle_trim.hpp"
#include "platform/runtime/loop_thread.hpp"

namespace quorvane::http {

class Runtime {
 public:
  // Starts `threads` workers, 0 meaning one per logical processor the process may run on. Fails
  // when a thread, a loop's event queue or their memory cannot be had.
  static std::expected<std::unique_ptr<Runtime>, std::error_code> create(unsigned threads = 0);

  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The first loop.
  boost::asio::io_context& context() { return loops_.front()->context; }

  // The loop for the next connection, taking turns. Any thread.
  boost::asio::io_context& next_loop();

  // Runs `task` on the first loop and waits for it on the calling thread, which must not be a
  // worker. An exception thrown by the task is rethrown here.
  template <typename T>
  T block_on(boost::asio::awaitable<T> task) {
    return boost::asio::co_spawn(context(), std::move(task), boost::asio::use_future).get();
  }

  // Stops the workers; pending work is abandoned. Idempotent.
  void stop();

 private:
  struct Loop {
    boost::asio::io_context context{1};
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{context.get_executor()};
    std::optional<loops::Registration> registration{std::in_place, context};
    loops::IdleTrim idle_trim{context};
    loops::Thread thread;
  };

  Runtime() = default;

  std::vector<std::unique_ptr<Loop>> loops_;
  std::atomic<std::size_t> turn_{0};
};

}  // namespace quorvane::http
