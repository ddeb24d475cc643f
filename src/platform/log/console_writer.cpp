/*
 * Binds the descriptor into the queue's output so that only the writer thread writes to it. The
 * queue gets the same colour and thread-id style for its own drop report as the event lines get.
 */
#include "platform/log/console_writer.hpp"

#include "platform/log/line_format.hpp"

namespace quorvane::log {

ConsoleWriter::ConsoleWriter(int fd, bool colour, QueueLimits limits)
    : colour_(colour),
      queue_([fd](std::string_view lines) { write_all(fd, lines); }, LineStyle{.colour = colour, .thread_id = true},
             limits) {}

void ConsoleWriter::write(std::chrono::system_clock::time_point time, Level level, std::string_view target,
                          std::string_view message) {
  queue_.push(format_line({time, level, current_thread_id(), target, message}, colour_));
}

}  // namespace quorvane::log
