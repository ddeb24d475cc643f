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

namespace detail {
std::atomic<int> most_verbose_level{0};
}  // namespace detail

void set_dispatcher(std::shared_ptr<Dispatcher> dispatcher) {
  // Raised before the new dispatcher is visible and lowered after, so that no event it accepts is
  // dropped by the early check while the two change.
  const int level = dispatcher ? dispatcher->most_verbose_level() : 0;
  if (level > detail::most_verbose_level.load()) detail::most_verbose_level.store(level);
  installed().store(std::move(dispatcher));
  detail::most_verbose_level.store(level);
}

std::shared_ptr<Dispatcher> dispatcher() { return installed().load(); }

}  // namespace quorvane::log
