#pragma once
// A value behind a reader-writer lock. Access goes through a callback so that the lock covers
// exactly one update or one snapshot and can never be held across a co_await.

#include <shared_mutex>
#include <utility>

namespace quorvane {

template <typename T>
class RwLocked {
 public:
  RwLocked() = default;
  explicit RwLocked(T value) : value_(std::move(value)) {}
  RwLocked(const RwLocked&) = delete;
  RwLocked& operator=(const RwLocked&) = delete;

  // Runs f(T&) under the write lock.
  template <typename F>
  decltype(auto) write(F&& f) {
    std::unique_lock lock(mutex_);
    return std::forward<F>(f)(value_);
  }

  // Runs f(const T&) under the read lock.
  template <typename F>
  decltype(auto) read(F&& f) const {
    std::shared_lock lock(mutex_);
    return std::forward<F>(f)(std::as_const(value_));
  }

 private:
  mutable std::shared_mutex mutex_;
  T value_{};
};

}  // namespace quorvane
