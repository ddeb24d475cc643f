#include "app/app_state.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>

namespace quorvane {

namespace {

// The settings of the shared client through which the server calls both peers.
http::ClientSettings shared_client_settings(const ServerConfig& server) {
  // Seconds beyond what milliseconds can hold are clamped rather than wrapped.
  constexpr std::uint64_t kMaxSeconds =
      static_cast<std::uint64_t>(std::numeric_limits<std::chrono::milliseconds::rep>::max() / 1000);
  http::ClientSettings settings;
  settings.total_timeout = std::chrono::seconds(std::min(server.upstream_timeout_secs, kMaxSeconds));
  settings.connect_timeout = std::chrono::seconds(10);
  settings.pool_idle_timeout = std::chrono::seconds(30);
  settings.tcp_keepalive = std::chrono::seconds(15);
  return settings;
}

}  // namespace

std::expected<AppState, ProxyError> AppState::create(Config config) {
  auto pipeline = Pipeline::create(config.clone());
  if (!pipeline) return std::unexpected(std::move(pipeline.error()));

  auto client = http::HttpClient::create(shared_client_settings(config.server));
  if (!client) return std::unexpected(ProxyError(ConfigError::validation(client.error().display())));

  return AppState{std::move(config), std::move(*pipeline), std::move(*client),
                  std::make_shared<RwLocked<std::uint64_t>>(0), std::make_shared<RwLocked<Stats>>()};
}

}  // namespace quorvane
