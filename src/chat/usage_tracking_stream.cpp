#include "chat/usage_tracking_stream.hpp"

#include <boost/asio/this_coro.hpp>

#include <utility>

#include "platform/http/client/client_error.hpp"
#include "platform/log/log.hpp"
#include "chat/forwarding.hpp"

namespace quorvane {

namespace {

namespace asio = boost::asio;

constexpr std::string_view kTarget = "quorvane::server";
constexpr std::string_view kDataPrefix = "data: ";
constexpr std::string_view kDoneMarker = "[DONE]";
constexpr std::string_view kUsageName = "usage\"";

bool cancelled_by_us(const http::HttpFailure* failure) {
  const auto* client_error = dynamic_cast<const http::ClientError*>(failure);
  return client_error && client_error->kind() == http::ClientError::Kind::Cancelled;
}

}  // namespace

UsageTrackingStream::UsageTrackingStream(std::unique_ptr<http::BodySource> inner, std::string model,
                                         std::shared_ptr<RwLocked<Stats>> stats, bool is_local)
    : inner_(std::move(inner)),
      model_(std::move(model)),
      start_(std::chrono::steady_clock::now()),
      stats_(std::move(stats)),
      is_local_(is_local) {}

float UsageTrackingStream::elapsed_seconds() const {
  return std::chrono::duration<float>(std::chrono::steady_clock::now() - start_).count();
}

boost::asio::awaitable<http::BodyPiece> UsageTrackingStream::next() {
  http::BodyPiece piece = co_await inner_->next();
  // A pull cancelled by the reply's consumer means the client went away: that is no break of the
  // peer's stream, so it is neither logged nor counted.
  bool cancelled = false;
  if (!piece) {
    auto cancellation = co_await asio::this_coro::cancellation_state;
    cancelled = cancellation.cancelled() != asio::cancellation_type::none;
  }
  co_return pass_on(std::move(piece), cancelled);
}

std::optional<http::BodyPiece> UsageTrackingStream::try_next() {
  auto piece = inner_->try_next();
  if (!piece) return std::nullopt;
  return pass_on(std::move(*piece), false);
}

http::BodyPiece UsageTrackingStream::pass_on(http::BodyPiece piece, bool cancelled) {
  if (!piece) {
    // The transfer ends as cancelled by us when the client's leaving reached it before this frame.
    const http::HttpFailure* failure = piece.error().get();
    if (cancelled || cancelled_by_us(failure)) return piece;
    log::error(kTarget, "Stream mid-response disconnect (model={} elapsed={:.1f}s bytes={} connect={} timeout={}): {}",
               model_, elapsed_seconds(), bytes_, failure && failure->is_connect(), failure && failure->is_timeout(),
               failure ? format_error_chain(*failure) : std::string("stream error"));
    // The books must never stop the relay: a failed update is skipped.
    try {
      if (stats_) stats_->write([](Stats& stats) { record_stream_mid_error(stats); });
    } catch (...) {
    }
    return piece;
  }
  if (!*piece) {
    log::info(kTarget, "Stream complete (model={} elapsed={:.1f}s bytes={})", model_, elapsed_seconds(), bytes_);
    return piece;
  }
  const std::string& chunk = **piece;
  bytes_ += chunk.size();
  scan(chunk);
  return piece;
}

void UsageTrackingStream::scan(std::string_view chunk) {
  std::size_t line_feed = chunk.find('\n');
  if (line_feed == std::string_view::npos) {
    buffer_.append(chunk);
  } else {
    // The carried-over start of a line is finished by this chunk; later lines are read in place.
    if (buffer_.empty()) {
      read_line(chunk.substr(0, line_feed));
    } else {
      buffer_.append(chunk.substr(0, line_feed));
      read_line(buffer_);
      buffer_.clear();
    }
    std::size_t begin = line_feed + 1;
    while ((line_feed = chunk.find('\n', begin)) != std::string_view::npos) {
      read_line(chunk.substr(begin, line_feed - begin));
      begin = line_feed + 1;
    }
    buffer_.assign(chunk.substr(begin));
  }
  if (buffer_.size() > kMaxCarryOver) {
    buffer_.clear();
    buffer_.shrink_to_fit();
  }
}

void UsageTrackingStream::read_line(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (!line.starts_with(kDataPrefix)) return;
  std::string_view rest = line.substr(kDataPrefix.size());
  if (rest == kDoneMarker) return;
  // Only a value with a "usage" member can count, and that name is written either plainly or with
  // escapes: every other line (the bulk of a stream) is spared the parse.
  if (rest.find(kUsageName) == std::string_view::npos && rest.find('\\') == std::string_view::npos) return;
  const auto read = read_usage_members(rest);
  if (!read) return;
  const UsageMembers& usage = *read;
  if (!usage.prompt_tokens || !usage.completion_tokens) return;
  if (*usage.prompt_tokens == 0 && *usage.completion_tokens == 0) return;
  try {
    if (stats_)
      stats_->write([&](Stats& stats) {
        record_stream_usage(stats, is_local_, model_, *usage.prompt_tokens, *usage.completion_tokens);
      });
  } catch (...) {
  }
}

}  // namespace quorvane
