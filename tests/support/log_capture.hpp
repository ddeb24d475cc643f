/*
 * Records log events in memory so tests can assert on them. dispatch appends each event under a
 * mutex, and events, contains and clear read or reset that record under the same mutex, so the
 * proxy's threads can keep logging while a test inspects it.
 */
#pragma once
// A dispatcher that records every event at or above a level, for tests that check log lines.

#include <mutex>
#include <string>
#include <vector>

#include "platform/log/log.hpp"

namespace quorvane::log {

struct CapturedEvent {
  Level level;
  std::string target;
  std::string message;
};

class CaptureDispatcher final : public Dispatcher {
 public:
  explicit CaptureDispatcher(Level max_level = Level::Trace) : max_level_(max_level) {}

  bool enabled(Level level, std::string_view) const override { return level <= max_level_; }
  void dispatch(Level level, std::string_view target, std::string_view message) override {
    std::lock_guard lock(mutex_);
    events_.push_back({level, std::string(target), std::string(message)});
  }

  std::vector<CapturedEvent> events() const {
    std::lock_guard lock(mutex_);
    // Returns a copy, so the caller can iterate while other threads keep dispatching.
    return events_;
  }
  bool contains(Level level, std::string_view message) const {
    std::lock_guard lock(mutex_);
    for (const auto& e : events_)
      if (e.level == level && e.message == message) return true;
    return false;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  Level max_level_;
  mutable std::mutex mutex_;
  std::vector<CapturedEvent> events_;
};

}  // namespace quorvane::log
