/*
 * Copies the shared server state and derives the shared HTTP client's settings. clone() builds a
 * new pipeline from one configuration copy and stores another copy, while the client and both
 * counters stay shared with the source state.
 */
#include "chat/app_state.hpp"

#include <algorithm>
#include <chrono>
#include <limits>

namespace quorvane {

std::expected<AppState, ProxyError> AppState::clone() const {
  auto pipeline_copy = Pipeline::create(config.clone());
  if (!pipeline_copy) return std::unexpected(std::move(pipeline_copy.error()));
  return AppState{config.clone(), std::move(*pipeline_copy), client, requests_processed, stats};
}

http::ClientSettings shared_client_settings(const ServerConfig& server) {
  // Seconds beyond what milliseconds can hold are clamped rather than wrapped.
  constexpr std::uint64_t kMaxSeconds =
      static_cast<std::uint64_t>(std::numeric_limits<std::chrono::milliseconds::rep>::max() / 1000);
  http::ClientSettings settings;
  // Clamping keeps the seconds times 1000 within the milliseconds rep, so converting this timeout
  // to milliseconds cannot overflow.
  settings.total_timeout = std::chrono::seconds(std::min(server.upstream_timeout_secs, kMaxSeconds));
  settings.connect_timeout = std::chrono::seconds(10);
  settings.pool_idle_timeout = std::chrono::seconds(30);
  settings.tcp_keepalive = std::chrono::seconds(15);
  return settings;
}

}  // namespace quorvane
