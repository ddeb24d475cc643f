#pragma once
// The body of every streamed chat reply. It hands the peer's chunks on unchanged and in order, and
// on the side counts the bytes, reads the "data: " lines of the event stream for usage reports and
// books them, logs the end of the stream, and logs and books a break in the middle of it. It never
// holds back, merges or re-frames a chunk; only a copy of an unfinished line is kept, up to
// kMaxCarryOver bytes.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/body_source.hpp"
#include "stats/rw_locked.hpp"
#include "stats/stats.hpp"

namespace quorvane {

class UsageTrackingStream final : public http::BodySource {
 public:
  // Largest unfinished line carried from one chunk to the next; a longer one is dropped unread.
  static constexpr std::size_t kMaxCarryOver = 65536;

  // The elapsed times in the log lines run from here, i.e. from the arrival of the peer's headers.
  UsageTrackingStream(std::unique_ptr<http::BodySource> inner, std::string model,
                      std::shared_ptr<RwLocked<Stats>> stats, bool is_local);

  boost::asio::awaitable<http::BodyPiece> next() override;
  std::optional<http::BodyPiece> try_next() override;

 private:
  // Books and logs one piece of the inner stream and hands it back; `cancelled` when the pull
  // that got it was cancelled by the consumer.
  http::BodyPiece pass_on(http::BodyPiece piece, bool cancelled);
  void scan(std::string_view chunk);
  void read_line(std::string_view line);
  float elapsed_seconds() const;

  std::unique_ptr<http::BodySource> inner_;
  std::string buffer_;
  std::string model_;
  std::chrono::steady_clock::time_point start_;
  std::shared_ptr<RwLocked<Stats>> stats_;
  std::uint64_t bytes_ = 0;
  bool is_local_;
};

}  // namespace quorvane
