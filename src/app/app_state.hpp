#pragma once
// The state every handler shares, built once at start-up and kept until the process ends: the
// configuration, the pipeline built from it, the shared HTTP client through which the server calls
// both peers, the request counter and the statistics. After start-up only the counter and the
// statistics change, each behind its own reader-writer lock.

#include <cstdint>
#include <expected>
#include <memory>

#include "chat/chat_context.hpp"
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

  // In this order, the first failure ending it: the pipeline (built from a copy of `config`; its
  // error unchanged), the shared client (a Validation error with the client's text). The counters
  // start at 0.
  static std::expected<AppState, ProxyError> create(Config config);

  // What the chat roads need of this state; it refers to the state, which must outlive it.
  ChatContext chat() const { return {config, pipeline, client, *requests_processed, stats}; }
};

}  // namespace quorvane
