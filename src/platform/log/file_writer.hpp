#pragma once
// The daily rolling log file: "<name>.<UTC date>" below a folder (the working directory in the
// program), fed through a bounded queue by one writer thread so that logging never waits on the
// disk. A full queue drops the line. When the UTC date changes the writer moves on to the new
// date's file; if that cannot be created it says so on the error descriptor and stays on the old
// file until the next date change.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace quorvane::log {

class FileWriter {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  struct Options {
    std::size_t queue_capacity = 128'000;                 // lines waiting for the writer thread
    Clock clock = [] { return std::chrono::system_clock::now(); };  // decides the file's date
    int error_fd = 2;                                     // where a failed roll-over is reported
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
  bool push(std::string line);
  // Waits until every line queued before the call has been written.
  void flush();

  // The path a name gets on a given date: "<name>.<date>", or the date alone for an empty name.
  static std::filesystem::path file_path(const std::filesystem::path& folder, const std::string& name,
                                         std::chrono::system_clock::time_point time);

 private:
  FileWriter(std::filesystem::path folder, std::string name, Options options, int fd, std::string date);
  void run();
  void roll_over_if_needed();

  const std::filesystem::path folder_;
  const std::string name_;
  const Options options_;

  // Writer thread only.
  int fd_;
  std::string date_;

  std::mutex mutex_;
  std::condition_variable wake_writer_;
  std::condition_variable written_;
  std::deque<std::string> queue_;
  std::uint64_t queued_total_ = 0;
  std::uint64_t written_total_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace quorvane::log
