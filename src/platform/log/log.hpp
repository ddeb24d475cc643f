#pragma once
// The logging facade every module writes through. An event has a level, a target (a module path
// such as "quorvane::server") and a message. Until a dispatcher is installed every event is
// discarded, and the installed dispatcher decides whether an event passes before its message is
// formatted. An event more verbose than anything the dispatcher can let through is dropped on one
// relaxed load, without touching the shared dispatcher (`sink_for`): hot paths log at debug under
// a warn filter.

#include <fmt/format.h>

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace quorvane::log {

enum class Level { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// Upper-case name as written in log lines: "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view level_name(Level level);

// Receives the events that pass its own filter. Implementations must be thread-safe.
class Dispatcher {
 public:
  virtual ~Dispatcher() = default;
  virtual bool enabled(Level level, std::string_view target) const = 0;
  // The most verbose level `enabled` can accept for any target (0: none).
  virtual int most_verbose_level() const { return static_cast<int>(Level::Trace); }
  virtual void dispatch(Level level, std::string_view target, std::string_view message) = 0;
};

// Installs the process-wide dispatcher (nullptr uninstalls). Safe against concurrent logging.
void set_dispatcher(std::shared_ptr<Dispatcher> dispatcher);
std::shared_ptr<Dispatcher> dispatcher();

namespace detail {
// The installed dispatcher's `most_verbose_level`, 0 while none is installed.
extern std::atomic<int> most_verbose_level;
}  // namespace detail

// The installed dispatcher when it lets an event of `level` for `target` through, else nullptr. A
// level past anything the dispatcher can let through is refused on one relaxed load.
inline std::shared_ptr<Dispatcher> sink_for(Level level, std::string_view target) {
  if (static_cast<int>(level) > detail::most_verbose_level.load(std::memory_order_relaxed)) return nullptr;
  auto sink = dispatcher();
  if (!sink || !sink->enabled(level, target)) return nullptr;
  return sink;
}

template <typename... Args>
void event(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (auto sink = sink_for(level, target))
    sink->dispatch(level, target, fmt::format(format, std::forward<Args>(args)...));
}

template <typename... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  event(Level::Error, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  event(Level::Warn, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  event(Level::Info, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  event(Level::Debug, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void trace(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  event(Level::Trace, target, format, std::forward<Args>(args)...);
}

}  // namespace quorvane::log
