/*
 * Builds log lines, and the UTC date strings that the file writer names its files by. format_line
 * joins the time, the right-aligned level, an optional thread id, the target and the message,
 * escaping control characters in the last two. With colour, the fixed parts are wrapped in
 * terminal escape sequences. current_thread_id hands out ids from one shared counter, one id per
 * thread.
 */
#include "platform/log/line_format.hpp"

#include <atomic>
#include <ctime>

#include "platform/text/debug_quote.hpp"

namespace quorvane::log {

namespace {

std::tm utc_parts(std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm parts{};
  // gmtime_r fills the caller's struct, so writer threads that run at once do not share a static
  // result.
  gmtime_r(&seconds, &parts);
  return parts;
}

std::string_view level_colour(Level level) {
  switch (level) {
    case Level::Error: return "\x1b[31m";
    case Level::Warn: return "\x1b[33m";
    case Level::Info: return "\x1b[32m";
    case Level::Debug: return "\x1b[34m";
    case Level::Trace: return "\x1b[35m";
  }
  return "";
}

constexpr std::string_view dim = "\x1b[2m";
constexpr std::string_view reset = "\x1b[0m";

}  // namespace

std::string format_utc_time(std::chrono::system_clock::time_point time) {
  const auto parts = utc_parts(time);
  const auto since_epoch = time.time_since_epoch();
  // The % operator keeps the sign of a time before the epoch, so a remainder of -250000 is
  // corrected to 750000.
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(since_epoch).count() % 1000000;
  if (micros < 0) micros += 1000000;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", parts.tm_year + 1900, parts.tm_mon + 1,
                     parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, micros);
}

std::string format_utc_date(std::chrono::system_clock::time_point time) {
  const auto parts = utc_parts(time);
  return fmt::format("{:04}-{:02}-{:02}", parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday);
}

std::string format_line(const LineFields& fields, bool colour) {
  std::string line;
  // The reserve covers the fixed parts plus the target and message, so most lines need one
  // allocation. Escaping can still grow the string.
  line.reserve(64 + fields.target.size() + fields.message.size());
  auto out = std::back_inserter(line);
  const auto time = format_utc_time(fields.time);
  const auto level = level_name(fields.level);
  // Target and message may carry a client's or a peer's text: their control characters are
  // escaped so that none can end the line early or steer the terminal. Only the colour codes
  // added here reach the output raw.
  if (colour) {
    // {:>5} pads the level to five columns, so " INFO" lines up with "ERROR".
    fmt::format_to(out, "{}{}{} {}{:>5}{} ", dim, time, reset, level_colour(fields.level), level, reset);
    if (fields.thread_id) fmt::format_to(out, "{}ThreadId({:02}){} ", dim, *fields.thread_id, reset);
    line += dim;
    text::append_controls_escaped(line, fields.target);
    // The dimming ends after the colon, so the message is not dimmed.
    fmt::format_to(out, ":{} ", reset);
  } else {
    fmt::format_to(out, "{} {:>5} ", time, level);
    if (fields.thread_id) fmt::format_to(out, "ThreadId({:02}) ", *fields.thread_id);
    text::append_controls_escaped(line, fields.target);
    line += ": ";
  }
  text::append_controls_escaped(line, fields.message);
  line += '\n';
  return line;
}

unsigned current_thread_id() {
  static std::atomic<unsigned> next{1};
  // A thread_local is initialised once per thread, on that thread's first call, so ids count up
  // from 1 in the order threads first ask. Relaxed order is enough because only uniqueness
  // matters.
  thread_local const unsigned id = next.fetch_add(1, std::memory_order_relaxed);
  return id;
}

}  // namespace quorvane::log
