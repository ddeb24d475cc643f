#include "platform/log/log.hpp"

#include <atomic>

namespace quorvane::log {

namespace {
std::atomic<std::shared_ptr<Dispatcher>>& installed() {
  // Never destroyed: threads that log while the process exits must not see a dead dispatcher.
  static auto* value = new std::atomic<std::shared_ptr<Dispatcher>>();
  return *value;
}
}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "TRACE";
}

void set_dispatcher(std::shared_ptr<Dispatcher> dispatcher) { installed().store(std::move(dispatcher)); }

std::shared_ptr<Dispatcher> dispatcher() { return installed().load(); }

}  // namespace quorvane::log
