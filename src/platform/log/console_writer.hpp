#pragma once
// Writes log lines to a file descriptor (standard output in the program) from whichever thread
// raises the event. Each line goes out in one write call, so lines of different threads never
// interleave.

#include <chrono>
#include <string_view>

#include "platform/log/log.hpp"

namespace quorvane::log {

class ConsoleWriter {
 public:
  ConsoleWriter(int fd, bool colour) : fd_(fd), colour_(colour) {}

  void write(std::chrono::system_clock::time_point time, Level level, std::string_view target,
             std::string_view message) const;

 private:
  int fd_;
  bool colour_;
};

}  // namespace quorvane::log
