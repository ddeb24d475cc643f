/*
 * Opens a dated file for appending and writes queued lines to it from the queue's writer thread.
 * Before each batch that thread compares the current UTC date with the date of the open file, and
 * switches descriptors when the date differs. A writer exists only once open has succeeded, so fd_
 * starts as an open descriptor. Only the output callback changes fd_ and date_, and it runs on the
 * writer thread alone.
 */
#include "platform/log/file_writer.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/log/line_format.hpp"

namespace quorvane::log {

namespace {

// create_directories reports no error when the folders already exist. O_APPEND keeps every write
// at the file's end, and O_CLOEXEC keeps the descriptor out of child processes.
std::expected<int, std::string> open_for_append(const std::filesystem::path& path) {
  std::error_code ec;
  if (path.has_parent_path()) {
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(fmt::format("cannot create folder {}: {}", path.parent_path().string(), ec.message()));
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(fmt::format("cannot open {}: {}", path.string(), std::strerror(errno)));
  return fd;
}

}  // namespace

std::filesystem::path FileWriter::file_path(const std::filesystem::path& folder, const std::string& name,
                                            std::chrono::system_clock::time_point time) {
  const auto date = format_utc_date(time);
  return folder / (name.empty() ? date : name + "." + date);
}

std::expected<std::unique_ptr<FileWriter>, std::string> FileWriter::open(std::filesystem::path folder,
                                                                          std::string name, Options options) {
  // One clock reading both picks the file and sets date_, so the first batch does not roll over at
  // once.
  const auto now = options.clock();
  auto fd = open_for_append(file_path(folder, name, now));
  if (!fd) return std::unexpected(std::move(fd.error()));
  auto date = format_utc_date(now);
  return std::unique_ptr<FileWriter>(
      new FileWriter(std::move(folder), std::move(name), std::move(options), *fd, std::move(date)));
}

FileWriter::FileWriter(std::filesystem::path folder, std::string name, Options options, int fd, std::string date)
    : folder_(std::move(folder)),
      name_(std::move(name)),
      options_(std::move(options)),
      fd_(fd),
      date_(std::move(date)) {
  // The queue is built in the body, where every member its callback reads is already set. Holding
  // it in an optional lets the destructor end it before fd_ is closed.
  queue_.emplace([this](std::string_view lines) { write(lines); },
                 LineStyle{.colour = options_.colour, .thread_id = false}, options_.queue);
}

FileWriter::~FileWriter() {
  queue_.reset();
  ::close(fd_);
}

void FileWriter::write(std::string_view lines) {
  // The date is checked once per batch, not once per line, so a batch that crosses a UTC midnight
  // goes whole to the file of the moment it is written.
  roll_over_if_needed();
  write_all(fd_, lines);  // a full or broken disk loses lines rather than stopping the writer
}

void FileWriter::roll_over_if_needed() {
  const auto now = options_.clock();
  auto date = format_utc_date(now);
  if (date == date_) return;
  date_ = std::move(date);  // a failure is retried at the next date change, not on every line
  // The old descriptor is closed only once the new one is open, so a failure leaves lines going to
  // the previous date's file.
  auto fd = open_for_append(file_path(folder_, name_, now));
  if (!fd) {
    write_all(options_.error_fd, fmt::format("Couldn't create writer for logs: {}\n", fd.error()));
    return;
  }
  ::close(fd_);
  fd_ = *fd;
}

}  // namespace quorvane::log
