#include "platform/log/setup.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "platform/log/facility_dispatcher.hpp"
#include "platform/text/utf8.hpp"

namespace quorvane::log {

namespace {

// The installed facility, kept here as itself so that the process can wait for its lines. The
// holder is never destroyed: the writers' threads may be blocked on a console nobody reads, and
// destroying the facility at exit would join them, past any limit.
std::shared_ptr<FacilityDispatcher>& installed_facility() {
  static auto* facility = new std::shared_ptr<FacilityDispatcher>();
  return *facility;
}

}  // namespace

bool colour_from_environment() {
  const char* value = std::getenv("NO_COLOR");
  if (value == nullptr || *value == '\0') return true;
  return !text::is_valid_utf8(value);
}

std::expected<void, std::string> install_logging(std::string_view filter_text,
                                                 const std::optional<std::string>& file_name) {
  auto filter = Filter::parse_or_info(filter_text);
  const bool colour = colour_from_environment();
  std::unique_ptr<FileWriter> file;
  if (file_name) {
    FileWriter::Options options;
    options.colour = colour;
    auto opened = FileWriter::open(".", *file_name, std::move(options));
    if (!opened) return std::unexpected("initializing rolling file appender failed: " + opened.error());
    file = std::move(*opened);
  }
  auto facility = std::make_shared<FacilityDispatcher>(
      std::move(filter), std::make_unique<ConsoleWriter>(STDOUT_FILENO, colour), std::move(file), colour);
  installed_facility() = facility;
  set_dispatcher(std::move(facility));
  return {};
}

void flush_logging() {
  const auto& facility = installed_facility();
  if (!facility) return;
  // The waits share one kFlushLimit: a console nobody reads costs a failed start-up the limit
  // once, not once before the bind and again before the exit. Only start-up's thread calls this.
  static std::chrono::steady_clock::duration left = kFlushLimit;
  const auto start = std::chrono::steady_clock::now();
  facility->flush(start + left);
  left -= std::min(left, std::chrono::steady_clock::now() - start);
}

}  // namespace quorvane::log
