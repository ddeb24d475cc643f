#pragma once
// The process-wide logging facility: the filter decides, then the console writer and (when file
// logging is on) the file writer each get the line. Formatting happens only for events that pass.
// Each writer has its own queue and thread, so a console nobody reads does not hold up the file.

#include <chrono>
#include <memory>

#include "platform/log/console_writer.hpp"
#include "platform/log/file_writer.hpp"
#include "platform/log/filter.hpp"
#include "platform/log/log.hpp"

namespace quorvane::log {

class FacilityDispatcher final : public Dispatcher {
 public:
  FacilityDispatcher(Filter filter, std::unique_ptr<ConsoleWriter> console, std::unique_ptr<FileWriter> file,
                     bool colour)
      : filter_(std::move(filter)), console_(std::move(console)), file_(std::move(file)), colour_(colour) {}

  bool enabled(Level level, std::string_view target) const override { return filter_.enabled(level, target); }
  int most_verbose_level() const override { return filter_.max_level(); }
  void dispatch(Level level, std::string_view target, std::string_view message) override;

  // Waits until every line dispatched before the call has been written by both writers, or until
  // `deadline`, one for both: false when some had not.
  bool flush(std::chrono::steady_clock::time_point deadline);

 private:
  Filter filter_;
  std::unique_ptr<ConsoleWriter> console_;
  std::unique_ptr<FileWriter> file_;
  bool colour_;
};

}  // namespace quorvane::log
