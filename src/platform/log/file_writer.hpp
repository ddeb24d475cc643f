#pragma once
// The daily rolling log file: "<name>.<UTC date>" below a folder (the working directory in the
// program), fed through a queued writer so that logging never waits on the disk. When the UTC date
// changes the writer moves on to the new date's file; if that cannot be created it says so on the
// error descriptor and stays on the old file until the next date change.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/log/queued_writer.hpp"

namespace quorvane::log {

class FileWriter {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  struct Options {
    QueueLimits queue{};                                  // what may wait for the writer thread
    Clock clock = [] { return std::chrono::system_clock::now(); };  // decides the file's date
    int error_fd = 2;                                     // where a failed roll-over is reported
    bool colour = false;                                  // of the writer's own report lines
  };

  // Creates missing folders and opens today's file for appending; the error is the cause.
  static std::expected<std::unique_ptr<FileWriter>, std::string> open(std::filesystem::path folder,
                                                                       std::string name, Options options);
  static std::expected<std::unique_ptr<FileWriter>, std::string> open(std::filesystem::path folder,
                                                                       std::string name) {
    return open(std::move(folder), std::move(name), Options{});
  }

  // Writes what is still queued, then ends the writer thread.
  ~FileWriter();
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  // Queues one whole line; false when the queue was full and the line was dropped.
  bool push(std::string line) { return queue_->push(std::move(line)); }
  // Waits until every line queued before the call has been written, or until `deadline`: false
  // when some had not.
  bool flush(std::chrono::steady_clock::time_point deadline) { return queue_->flush(deadline); }

  // The path a name gets on a given date: "<name>.<date>", or the date alone for an empty name.
  static std::filesystem::path file_path(const std::filesystem::path& folder, const std::string& name,
                                         std::chrono::system_clock::time_point time);

 private:
  FileWriter(std::filesystem::path folder, std::string name, Options options, int fd, std::string date);
  void write(std::string_view lines);
  void roll_over_if_needed();

  const std::filesystem::path folder_;
  const std::string name_;
  const Options options_;

  // Writer thread only.
  int fd_;
  std::string date_;

  // Ended first in the destructor: its thread writes what is queued before the file is closed.
  std::optional<QueuedWriter> queue_;
};

}  // namespace quorvane::log
