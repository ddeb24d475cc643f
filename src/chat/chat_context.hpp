#pragma once
// What the chat roads work with: the configuration, the pipeline, the shared client through which
// they call both peers, and the two counters. It only refers to them: the server's state owns them
// and outlives every request. After start-up only the counters change, each behind its own lock.

#include <cstdint>
#include <memory>

#include "config/config.hpp"
#include "pipeline/pipeline.hpp"
#include "platform/http/client/http_client.hpp"
#include "stats/rw_locked.hpp"
#include "stats/stats.hpp"

namespace quorvane {

struct ChatContext {
  const Config& config;
  const Pipeline& pipeline;
  const http::HttpClient& client;
  RwLocked<std::uint64_t>& requests_processed;
  // A handle, not the record: a streamed reply's relay keeps a share and books after its request
  // has returned.
  const std::shared_ptr<RwLocked<Stats>>& stats;
};

}  // namespace quorvane
