#include "platform/log/queued_writer.hpp"

#include <fmt/format.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <exception>
#include <optional>
#include <utility>

#include "platform/log/line_format.hpp"

namespace quorvane::log {

namespace {

constexpr std::string_view kTarget = "quorvane::log";
constexpr std::size_t kWriteChunk = 64 * 1024;

// Waits until a full non-blocking descriptor takes bytes again; false when it never will.
bool wait_writable(int fd) {
  pollfd entry{fd, POLLOUT, 0};
  for (;;) {
    if (::poll(&entry, 1, -1) >= 0) return (entry.revents & POLLOUT) != 0;
    if (errno != EINTR) return false;
  }
}

}  // namespace

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const auto written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_writable(fd)) continue;
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

QueuedWriter::QueuedWriter(Output output, LineStyle style, QueueLimits limits)
    : output_(std::move(output)), style_(style), limits_(limits) {
  thread_ = std::thread([this] { run(); });
}

QueuedWriter::~QueuedWriter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_writer_.notify_one();
  thread_.join();
}

bool QueuedWriter::push(std::string line) {
  bool fits = false;
  {
    std::lock_guard lock(mutex_);
    fits = queue_.size() < limits_.lines && line.size() <= limits_.bytes - queued_bytes_;
    if (fits) {
      queued_bytes_ += line.size();
      queue_.push_back(std::move(line));
      ++queued_total_;
    } else {
      ++dropped_;
      // The writer is woken by the queued lines; only a line too long for an empty queue is
      // dropped with none queued, and then the writer is woken for its report.
      if (!queue_.empty()) return false;
    }
  }
  wake_writer_.notify_one();
  return fits;
}

bool QueuedWriter::flush(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  const auto target = queued_total_;
  return written_.wait_until(lock, deadline, [&] { return written_total_ >= target; });
}

void QueuedWriter::write_batch(const std::deque<std::string>& batch, std::uint64_t dropped) {
  try {
    // Whole lines go out in writes of about kWriteChunk, so that a batch of megabytes is not
    // copied whole once more.
    for (const auto& line : batch) {
      buffer_ += line;
      if (buffer_.size() >= kWriteChunk) {
        output_(buffer_);
        buffer_.clear();
      }
    }
    if (dropped > 0) {
      const auto thread_id = style_.thread_id ? std::optional<unsigned>(current_thread_id()) : std::nullopt;
      buffer_ += format_line({std::chrono::system_clock::now(), Level::Warn, thread_id, kTarget,
                              fmt::format("{} log lines dropped", dropped)},
                             style_.colour);
    }
    if (!buffer_.empty()) output_(buffer_);
  } catch (const std::exception&) {
    // Memory ran out: the rest of the batch is lost, the writer goes on.
  }
  buffer_.clear();
  if (buffer_.capacity() > 4 * kWriteChunk) std::string().swap(buffer_);  // after a line of megabytes
}

void QueuedWriter::run() {
  std::deque<std::string> batch;
  for (;;) {
    std::uint64_t dropped = 0;
    {
      std::unique_lock lock(mutex_);
      wake_writer_.wait(lock, [&] { return stopping_ || !queue_.empty() || dropped_ > 0; });
      if (queue_.empty() && dropped_ == 0) return;  // stopping with nothing left
      batch.swap(queue_);
      queued_bytes_ = 0;
      // Lines are dropped only while the queue is full, so every drop counted here came after
      // every line of this batch: the report follows them.
      dropped = std::exchange(dropped_, 0);
    }
    write_batch(batch, dropped);
    {
      std::lock_guard lock(mutex_);
      written_total_ += batch.size();
    }
    written_.notify_all();
    batch.clear();
  }
}

}  // namespace quorvane::log
