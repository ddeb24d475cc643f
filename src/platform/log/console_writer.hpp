#pragma once
// Log lines for a file descriptor (standard output in the program). The line is formatted on the
// thread that raises the event, so it carries that thread's id, and is then handed to a queued
// writer: a reader that stops reading costs dropped lines, never a blocked caller. Each line is
// written whole, so lines of different threads never interleave.

#include <chrono>
#include <string_view>

#include "platform/log/log.hpp"
#include "platform/log/queued_writer.hpp"

namespace quorvane::log {

class ConsoleWriter {
 public:
  ConsoleWriter(int fd, bool colour, QueueLimits limits = {});

  void write(std::chrono::system_clock::time_point time, Level level, std::string_view target,
             std::string_view message);
  // Waits until every line written before the call has reached the descriptor, or until
  // `deadline`: false when some had not.
  bool flush(std::chrono::steady_clock::time_point deadline) { return queue_.flush(deadline); }

 private:
  const bool colour_;
  QueuedWriter queue_;
};

}  // namespace quorvane::log
