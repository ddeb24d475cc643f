#pragma once
// The state every handler shares. Copies made with clone() share the HTTP client, the request
// counter and the statistics; the configuration and the pipeline belong to each copy. After
// start-up only the counter and the statistics change, each behind its own reader-writer lock.

#include <cstdint>
#include <expected>
#include <memory>

#include "config/config.hpp"
#include "error/proxy_error.hpp"
#include "pipeline/pipeline.hpp"
#include "platform/http/client/http_client.hpp"
#include "stats/rw_locked.hpp"
#include "stats/stats.hpp"

namespace quorvane {

struct AppState {
  Config config;
  Pipeline pipeline;
  http::HttpClient client;
  std::shared_ptr<RwLocked<std::uint64_t>> requests_processed;
  std::shared_ptr<RwLocked<Stats>> stats;

  // A second state for the handlers: the configuration copied, the pipeline built afresh (its own
  // local-model client), everything else shared. Fails only when the pipeline cannot be built.
  std::expected<AppState, ProxyError> clone() const;
};

// The settings of the shared client through which the server calls both peers.
http::ClientSettings shared_client_settings(const ServerConfig& server);

}  // namespace quorvane
