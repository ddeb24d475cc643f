#pragma once
// Waiting in tests. A test waits on an event wherever the thing it waits for has one: a value that
// the other threads change through `Watched` wakes its waiters at each change. Polling a condition
// until a deadline (`eventually`) is kept for conditions that no event in the test's reach tells
// of: another process's descriptors, memory or output, or the kernel's socket tables.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace quorvane::testing {

// Safety net of a wait; a working system is far quicker.
inline constexpr std::chrono::milliseconds kDefaultWait{5000};

// A value that other threads (the server's loops, a peer's thread) change and a test waits on.
template <typename T>
class Watched {
 public:
  explicit Watched(T initial = T{}) : value_(initial) {}

  T load() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void store(T value) {
    update([&](T& v) { v = value; });
  }
  T operator++() {
    return update([](T& v) { ++v; });
  }
  T operator--() {
    return update([](T& v) { --v; });
  }

  // Waits until `condition(value)` holds; false when `limit` passed first.
  template <typename Condition>
  bool wait_until(Condition condition, std::chrono::milliseconds limit = kDefaultWait) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return condition(value_); });
  }
  bool wait_for(T expected, std::chrono::milliseconds limit = kDefaultWait) const {
    return wait_until([&](const T& value) { return value == expected; }, limit);
  }

 private:
  template <typename Change>
  T update(Change change) {
    T now;
    {
      std::lock_guard lock(mutex_);
      change(value_);
      now = value_;
    }
    changed_.notify_all();
    return now;
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  T value_;
};

// Polls `condition` until it holds or `limit` passes, for conditions no event tells of.
inline bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = kDefaultWait) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace quorvane::testing
