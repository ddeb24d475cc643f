#pragma once
// The three small routes beside the chat route: "/health", "/v1/models" and "/stats". They read
// neither headers nor body, never fail and change nothing. Every object they build is written with
// its keys in ascending byte order (nlohmann::json keeps them so), compact.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "config/config.hpp"
#include "server/stats.hpp"

namespace quorvane {

// {"service":"quorvane","status":"healthy","version":"0.1.0"}
nlohmann::json health_json();
// The one-entry model list naming the llm section's model.
nlohmann::json models_json(const Config& config);

// One per_model member: its name and its counters with their total.
std::pair<std::string, nlohmann::json> model_stats_json(std::string_view name, const ModelStats& entry);
// The per_model object, members ordered by name; {} when there is none.
nlohmann::json per_model_json(const decltype(Stats::per_model)& per_model);
// The whole "/stats" report; the totals are computed here and stored nowhere.
nlohmann::json stats_json(const Config& config, std::uint64_t requests_processed, const Stats& stats);

}  // namespace quorvane
