#pragma once
// The layout of one log line, shared by the console and the file writer:
//   2025-01-31T12:34:56.123456Z  INFO ThreadId(03) quorvane::server: message
// The file writer leaves out the thread id. With colour the level is coloured and the time,
// thread id and target are dimmed.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/log/log.hpp"

namespace quorvane::log {

struct LineFields {
  std::chrono::system_clock::time_point time;
  Level level;
  std::optional<unsigned> thread_id;
  std::string_view target;
  std::string_view message;
};

// UTC time with microseconds, as in 2025-01-31T12:34:56.123456Z.
std::string format_utc_time(std::chrono::system_clock::time_point time);

// UTC date as year-month-day, as in 2025-01-31.
std::string format_utc_date(std::chrono::system_clock::time_point time);

// The whole line, ending in a line feed.
std::string format_line(const LineFields& fields, bool colour);

// A small number naming the calling thread, stable for the thread's life.
unsigned current_thread_id();

}  // namespace quorvane::log
