#pragma once
// Threads that each run one io_context alone: "loops". Code running on a loop can find out which
// one it is on, and so keep state per loop (the HTTP client keeps a connection pool per loop,
// which lets a request and its peer calls stay on one thread with no hand-off between threads).
//
// Work can be posted to a loop from anywhere only while the loop is registered; the owner of the
// io_context unregisters it before destroying it, after which post() refuses.

#include <boost/asio/io_context.hpp>

#include <functional>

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

}  // namespace quorvane::http::loops
