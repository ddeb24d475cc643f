#pragma once
// Hands the memory a burst left free back to the kernel once its loop has gone quiet. The
// allocator keeps freed memory in its arenas (allocator_tuning.hpp), so that busy loops reuse it
// instead of faulting it in again; a process that runs all day in the background must not keep a
// burst's high-water mark for the rest of its life. An idle loop is never woken: the timer is armed
// by work, and it lapses once a quiet period without any has passed and one more look after the
// trim has been taken.

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <functional>

namespace quorvane::http::loops {

// Tells the calling thread's loop that work which holds memory began or ended (a connection's end,
// a request body): the loop trims once it has been quiet for a while after it. Does nothing on a
// thread that runs no loop with an IdleTrim.
void note_activity();

class IdleTrim {
 public:
  struct Settings {
    // How long the loop stays quiet before it trims.
    std::chrono::steady_clock::duration quiet = std::chrono::seconds(10);
    // A burst leaves work that ends later with no one noting it (the client's pooled connections
    // to peers close once they have been idle for 30 s): one more look this long after a trim,
    // which trims again if the loop ran meanwhile, and then lapses.
    std::chrono::steady_clock::duration follow_up = std::chrono::seconds(30);
    // More CPU time than this in a quiet period (the loop's own thread) means the loop was still
    // working, such as relaying streams that started before the period: it waits another period.
    std::chrono::nanoseconds busy = std::chrono::milliseconds(1);
    // The calling thread's CPU time; empty: the thread's CPU clock.
    std::function<std::chrono::nanoseconds()> thread_cpu_time;
    // Gives free memory back; empty: give_back_free_memory().
    std::function<void()> trim;
  };

  // Serves note_activity() on the thread that runs `loop` from then on. Destroyed after the loop
  // has stopped running, and before it is.
  IdleTrim(boost::asio::io_context& loop, Settings settings);
  explicit IdleTrim(boost::asio::io_context& loop) : IdleTrim(loop, Settings{}) {}
  ~IdleTrim();
  IdleTrim(const IdleTrim&) = delete;
  IdleTrim& operator=(const IdleTrim&) = delete;

  // On the loop's thread.
  void note_activity();
  // Whether a quiet period is being waited for.
  bool armed() const { return armed_; }

 private:
  void arm(std::chrono::steady_clock::duration period);
  void period_over();
  bool busy() const;

  boost::asio::steady_timer timer_;
  Settings settings_;
  bool armed_ = false;
  bool active_ = false;  // work noted since the period began
  bool following_up_ = false;  // the period is the look after a trim
  std::chrono::nanoseconds cpu_at_arm_{0};
};

}  // namespace quorvane::http::loops
