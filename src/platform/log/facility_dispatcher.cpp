#include "platform/log/facility_dispatcher.hpp"

#include "platform/log/line_format.hpp"

namespace quorvane::log {

void FacilityDispatcher::dispatch(Level level, std::string_view target, std::string_view message) {
  const auto now = std::chrono::system_clock::now();
  console_->write(now, level, target, message);
  if (file_) file_->push(format_line({now, level, std::nullopt, target, message}, colour_));
}

bool FacilityDispatcher::flush(std::chrono::steady_clock::time_point deadline) {
  // Both writers write meanwhile: the file's lines are not held up while the console is awaited.
  const bool console = console_->flush(deadline);
  return (!file_ || file_->flush(deadline)) && console;
}

}  // namespace quorvane::log
