#pragma once
// The three small routes beside the chat route: "/health", "/v1/models" and "/stats". They accept
// any method, read neither headers nor body, never fail and change nothing. Every object they build
// is written with its keys in ascending byte order (nlohmann::json keeps them so), compact.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "config/config.hpp"
#include "platform/http/server/response.hpp"
#include "stats/rw_locked.hpp"
#include "stats/stats.hpp"

namespace quorvane {

// {"service":"quorvane","status":"healthy","version":"0.1.0"}
nlohmann::json health_json();
// The one-entry model list naming the llm section's model.
nlohmann::json models_json(const Config& config);

// One per_model member: its name and its counters with their total.
std::pair<std::string, nlohmann::json> model_stats_json(std::string_view name, const ModelStats& entry);
// The per_model object, members ordered by name; {} when there is none.
nlohmann::json per_model_json(const decltype(Stats::per_model)& per_model);
// The members of the "llm" and "remote" groups that both peers have, with their total.
nlohmann::json peer_stats_json(const PeerStats& peer);
// The whole "/stats" report; the totals are computed here and stored nowhere.
nlohmann::json stats_json(const Config& config, std::uint64_t requests_processed, const Stats& stats);

// The replies of the three routes.
// 200 with the fixed service status.
http::Response health_handler();
// 200 with the one-entry model list naming the llm section's model.
http::Response models_handler(const Config& config);
// 200 with the counters. The request count is read under its own lock and released before the
// statistics' read lock is taken, so the two locks are never held together; the report is one
// consistent snapshot of the statistics, copied under the read lock and built after it.
http::Response stats_handler(const Config& config, const RwLocked<std::uint64_t>& requests_processed,
                             const RwLocked<Stats>& stats);

}  // namespace quorvane
