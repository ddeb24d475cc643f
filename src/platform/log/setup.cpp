#include "platform/log/setup.hpp"

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <mutex>

#include "platform/log/facility_dispatcher.hpp"
#include "platform/text/utf8.hpp"

namespace quorvane::log {

namespace {

// Held for the life of the process so that lines still queued at exit reach the file.
std::shared_ptr<FileWriter>& installed_file_writer() {
  static auto* writer = new std::shared_ptr<FileWriter>();
  return *writer;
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
  std::shared_ptr<FileWriter> file;
  if (file_name) {
    auto opened = FileWriter::open(".", *file_name);
    if (!opened) return std::unexpected("initializing rolling file appender failed: " + opened.error());
    file = std::move(*opened);
    installed_file_writer() = file;
    static std::once_flag at_exit;
    std::call_once(at_exit, [] {
      std::atexit([] {
        if (auto& writer = installed_file_writer()) writer->flush();
      });
    });
  }
  set_dispatcher(std::make_shared<FacilityDispatcher>(std::move(filter), ConsoleWriter(STDOUT_FILENO, colour),
                                                      std::move(file), colour));
  return {};
}

}  // namespace quorvane::log
