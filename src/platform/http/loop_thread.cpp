#include "platform/http/loop_thread.hpp"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <mutex>
#include <vector>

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

}  // namespace

boost::asio::io_context* current() { return running_loop; }

void run(boost::asio::io_context& loop) {
  running_loop = &loop;
  loop.run();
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

}  // namespace quorvane::http::loops
