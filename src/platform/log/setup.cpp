#include "platform/log/setup.hpp"

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <mutex>

#include "platform/log/facility_dispatcher.hpp"

namespace quorvane::log {

namespace {

bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    char32_t value = 0;
    if (c < 0x80) { ++i; continue; }
    if (c >= 0xC2 && c <= 0xDF) { extra = 1; value = c & 0x1F; }
    else if (c >= 0xE0 && c <= 0xEF) { extra = 2; value = c & 0x0F; }
    else if (c >= 0xF0 && c <= 0xF4) { extra = 3; value = c & 0x07; }
    else return false;
    if (i + extra >= text.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      value = (value << 6) | (next & 0x3F);
    }
    if ((extra == 2 && (value < 0x800 || (value >= 0xD800 && value <= 0xDFFF))) ||
        (extra == 3 && (value < 0x10000 || value > 0x10FFFF)))
      return false;
    i += extra + 1;
  }
  return true;
}

// Held for the life of the process so that lines still queued at exit reach the file.
std::shared_ptr<FileWriter>& installed_file_writer() {
  static auto* writer = new std::shared_ptr<FileWriter>();
  return *writer;
}

}  // namespace

bool colour_from_environment() {
  const char* value = std::getenv("NO_COLOR");
  if (value == nullptr || *value == '\0') return true;
  return !valid_utf8(value);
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
