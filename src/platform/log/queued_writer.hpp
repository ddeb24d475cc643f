#pragma once
// Lines handed from any thread to a writer thread of their own through a bounded queue, so that
// whoever logs never waits on the output: a reader that stalls (a paused pager on standard
// output, a slow disk) fills the queue, and the lines that do not fit are dropped and counted.
// When the writer next takes lines from the queue it writes them and then a WARN line of its own,
// "N log lines dropped", in the output's style: the report stands where the gap is.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace quorvane::log {

// Writes all of `bytes` to a descriptor, waiting while a non-blocking one is full; a descriptor
// that fails loses the rest, since logging must not fail its caller.
void write_all(int fd, std::string_view bytes);

struct QueueLimits {
  std::size_t lines = 128'000;
  // Lines may carry a client's text (a model name can be megabytes long), so the queue is bounded
  // by its bytes as well as its lines.
  std::size_t bytes = 64 * 1024 * 1024;
};

// How the writer formats its own report line, to match the lines it is given.
struct LineStyle {
  bool colour = false;
  bool thread_id = false;
};

class QueuedWriter {
 public:
  // Called on the writer thread only, with one or more whole lines.
  using Output = std::function<void(std::string_view bytes)>;

  QueuedWriter(Output output, LineStyle style, QueueLimits limits);
  // Writes what is still queued, then ends the writer thread: it waits for the output, however
  // long. The process's own writers are never destroyed for that reason (see log/setup.cpp).
  ~QueuedWriter();
  QueuedWriter(const QueuedWriter&) = delete;
  QueuedWriter& operator=(const QueuedWriter&) = delete;

  // Queues one whole line; false when it did not fit and was dropped (and counted).
  bool push(std::string line);
  // Waits until every line queued before the call has been written, or until `deadline`: false
  // when some were not written by then. Those stay queued for a writer that may be blocked in a
  // write to an output nobody reads, and is not waited for any longer.
  bool flush(std::chrono::steady_clock::time_point deadline);

 private:
  void run();
  // Writes a batch and, after it, the report of `dropped` lines.
  void write_batch(const std::deque<std::string>& batch, std::uint64_t dropped);

  const Output output_;
  const LineStyle style_;
  const QueueLimits limits_;
  std::string buffer_;  // writer thread only

  std::mutex mutex_;
  std::condition_variable wake_writer_;
  std::condition_variable written_;
  std::deque<std::string> queue_;
  std::size_t queued_bytes_ = 0;
  std::uint64_t dropped_ = 0;  // since the writer last took the queue
  std::uint64_t queued_total_ = 0;
  std::uint64_t written_total_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace quorvane::log
