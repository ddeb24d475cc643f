#pragma once
// Threads that each run one io_context alone: "loops". Code running on a loop can find out which
// one it is on, and so keep state per loop (the HTTP client keeps a connection pool per loop,
// which lets a request and its peer calls stay on one thread with no hand-off between threads).
//
// Work can be posted to a loop from anywhere only while the loop is registered; the owner of the
// io_context unregisters it before destroying it, after which post() refuses.

#include <boost/asio/io_context.hpp>

#include <pthread.h>

#include <expected>
#include <functional>
#include <optional>
#include <utility>

namespace quorvane::http::loops {

// The loop the calling thread runs, or null on any other thread.
boost::asio::io_context* current();

// Runs `loop` on the calling thread as that thread's loop; returns when the loop stops.
void run(boost::asio::io_context& loop);

// Keeps `loop` reachable through post() while alive.
class Registration {
 public:
  explicit Registration(boost::asio::io_context& loop);
  ~Registration();
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;

 private:
  boost::asio::io_context& loop_;
};

// Posts `work` to `loop` if it is still registered; false (and `work` dropped) otherwise.
bool post(boost::asio::io_context* loop, std::move_only_function<void()> work);

// A thread that runs `loop` (see run()). Unlike std::thread, failing to start it is a value: where
// memory has run out, even the exception that would report it may not be had.
class Thread {
 public:
  // The errno value of the failure (EAGAIN, ENOMEM).
  static std::expected<Thread, int> start(boost::asio::io_context& loop);

  Thread() = default;
  Thread(Thread&& other) noexcept : handle_(std::exchange(other.handle_, std::nullopt)) {}
  Thread& operator=(Thread&& other) noexcept;
  // Joins, unless join() already has.
  ~Thread();

  bool joinable() const { return handle_.has_value(); }
  // True when the calling thread is this one.
  bool is_current() const;
  void join();

 private:
  explicit Thread(pthread_t handle) : handle_(handle) {}
  std::optional<pthread_t> handle_;
};

}  // namespace quorvane::http::loops
