// The event-stream relay's line scanner under arbitrary chunkings. The input's first byte gives the
// number of cuts, the next two bytes per cut their positions, and the rest is the stream. The relay
// must hand every chunk on unchanged, and since no line here comes near the carry-over limit, the
// tokens it books must not depend on where the stream was cut.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "chat/usage_tracking_stream.hpp"
#include "invariant.hpp"

namespace {

namespace asio = boost::asio;
using quorvane::RwLocked;
using quorvane::Stats;

using quorvane::fuzz::fail;

class ChunkSource final : public quorvane::http::BodySource {
 public:
  explicit ChunkSource(std::vector<std::string> chunks) : chunks_(std::move(chunks)) {}
  asio::awaitable<quorvane::http::BodyPiece> next() override {
    if (next_ == chunks_.size()) co_return std::optional<std::string>{};
    co_return std::optional<std::string>{chunks_[next_++]};
  }

 private:
  std::vector<std::string> chunks_;
  std::size_t next_ = 0;
};

// The stats booked for the stream cut into `chunks`, checking that each chunk comes out unchanged.
Stats relay(const std::vector<std::string>& chunks, bool is_local) {
  auto stats = std::make_shared<RwLocked<Stats>>();
  quorvane::UsageTrackingStream stream(std::make_unique<ChunkSource>(chunks), "m", stats, is_local);
  asio::io_context io;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        for (const auto& chunk : chunks) {
          auto piece = co_await stream.next();
          if (!piece || !*piece || **piece != chunk) fail("chunk changed", chunk);
        }
        auto end = co_await stream.next();
        if (!end || *end) fail("stream did not end", "");
      },
      asio::detached);
  io.run();
  return stats->read([](const Stats& s) { return s; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t cuts = std::min<std::size_t>(data[0] % 32, (size - 1) / 2);
  const std::size_t header = 1 + 2 * cuts;
  const std::string_view body(reinterpret_cast<const char*>(data) + header, size - header);
  if (body.empty() || body.size() > quorvane::UsageTrackingStream::kMaxCarryOver) return 0;

  std::vector<std::size_t> positions;
  for (std::size_t i = 0; i < cuts; ++i)
    positions.push_back((data[1 + 2 * i] | (std::size_t{data[2 + 2 * i]} << 8)) % body.size());
  positions.push_back(0);
  positions.push_back(body.size());
  std::sort(positions.begin(), positions.end());
  positions.erase(std::unique(positions.begin(), positions.end()), positions.end());

  std::vector<std::string> chunks;
  for (std::size_t i = 0; i + 1 < positions.size(); ++i)
    chunks.emplace_back(body.substr(positions[i], positions[i + 1] - positions[i]));

  const bool is_local = data[0] & 0x80;
  const Stats whole = relay({std::string(body)}, is_local);
  if (chunks.size() > 1 && !(relay(chunks, is_local) == whole)) fail("booked tokens depend on the cuts", body);
  return 0;
}
