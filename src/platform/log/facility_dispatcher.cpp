#include "platform/log/facility_dispatcher.hpp"

#include "platform/log/line_format.hpp"

namespace quorvane::log {

void FacilityDispatcher::dispatch(Level level, std::string_view target, std::string_view message) {
  const auto now = std::chrono::system_clock::now();
  console_->write(now, level, target, message);
  if (file_) file_->push(format_line({now, level, std::nullopt, target, message}, colour_));
}

void FacilityDispatcher::flush() {
  console_->flush();
  if (file_) file_->flush();
}

}  // namespace quorvane::log
