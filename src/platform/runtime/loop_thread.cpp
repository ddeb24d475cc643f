#include "platform/runtime/loop_thread.hpp"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <exception>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/log/log.hpp"

namespace quorvane::http::loops {

namespace {

thread_local boost::asio::io_context* running_loop = nullptr;

struct Registry {
  std::mutex mutex;
  std::vector<boost::asio::io_context*> loops;
};

Registry& registry() {
  static Registry instance;
  return instance;
}

constexpr std::string_view kLogTarget = "quorvane::server";

void report_failed_task(const char* what) noexcept {
  try {
    log::error(kLogTarget, "task failed on a worker loop: {}", what);
  } catch (...) {  // no memory even for the line
  }
}

}  // namespace

boost::asio::io_context* current() { return running_loop; }

void run(boost::asio::io_context& loop) {
  running_loop = &loop;
  // A handler that throws (memory or a descriptor could not be had) loses its own work only: the
  // loop goes on with the rest rather than ending the process. Asio lets run() be called again.
  for (;;) {
    try {
      loop.run();
      break;
    } catch (const std::exception& e) {
      report_failed_task(e.what());
    }
  }
  // Left set: what the thread's exit destroys still belongs to this loop.
}

Registration::Registration(boost::asio::io_context& loop) : loop_(loop) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.loops.push_back(&loop_);
}

Registration::~Registration() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  std::erase(r.loops, &loop_);
}

bool post(boost::asio::io_context* loop, std::move_only_function<void()> work) {
  auto& r = registry();
  // Held while posting, so that the loop cannot be unregistered and destroyed meanwhile.
  std::lock_guard lock(r.mutex);
  if (std::ranges::find(r.loops, loop) == r.loops.end()) return false;
  boost::asio::post(*loop, std::move(work));
  return true;
}

namespace {

void* run_loop_thread(void* loop) {
  run(*static_cast<boost::asio::io_context*>(loop));
  return nullptr;
}

}  // namespace

std::expected<Thread, int> Thread::start(boost::asio::io_context& loop) {
  pthread_t handle;
  if (const int failure = ::pthread_create(&handle, nullptr, &run_loop_thread, &loop); failure != 0)
    return std::unexpected(failure);
  return Thread(handle);
}

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    join();
    handle_ = std::exchange(other.handle_, std::nullopt);
  }
  return *this;
}

Thread::~Thread() { join(); }

bool Thread::is_current() const { return handle_ && ::pthread_equal(*handle_, ::pthread_self()); }

void Thread::join() {
  if (!handle_ || is_current()) return;
  ::pthread_join(*handle_, nullptr);
  handle_.reset();
}

}  // namespace quorvane::http::loops
