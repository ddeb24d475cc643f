#include "platform/log/console_writer.hpp"

#include <unistd.h>

#include <cerrno>

#include "platform/log/line_format.hpp"

namespace quorvane::log {

void ConsoleWriter::write(std::chrono::system_clock::time_point time, Level level, std::string_view target,
                          std::string_view message) const {
  const auto line = format_line({time, level, current_thread_id(), target, message}, colour_);
  std::string_view rest = line;
  while (!rest.empty()) {
    const auto written = ::write(fd_, rest.data(), rest.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return;  // a closed console loses the line; logging must not fail the caller
    }
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace quorvane::log
