#pragma once
// The process-wide logging facility: the filter decides, then the console writer and (when file
// logging is on) the file writer each get the line. Formatting happens only for events that pass.

#include <memory>

#include "platform/log/console_writer.hpp"
#include "platform/log/file_writer.hpp"
#include "platform/log/filter.hpp"
#include "platform/log/log.hpp"

namespace quorvane::log {

class FacilityDispatcher final : public Dispatcher {
 public:
  FacilityDispatcher(Filter filter, ConsoleWriter console, std::shared_ptr<FileWriter> file, bool colour)
      : filter_(std::move(filter)), console_(console), file_(std::move(file)), colour_(colour) {}

  bool enabled(Level level, std::string_view target) const override { return filter_.enabled(level, target); }
  void dispatch(Level level, std::string_view target, std::string_view message) override;

  const Filter& filter() const { return filter_; }
  const std::shared_ptr<FileWriter>& file() const { return file_; }

 private:
  Filter filter_;
  ConsoleWriter console_;
  std::shared_ptr<FileWriter> file_;
  bool colour_;
};

}  // namespace quorvane::log
