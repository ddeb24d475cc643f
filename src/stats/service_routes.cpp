/*
 * Builds the bodies of the health, model-list and statistics routes and wraps each in a 200 JSON
 * reply. The *_json builders only read their arguments and return nlohmann objects, which
 * json_reply serializes through the platform writer. stats_handler alone touches shared state: it
 * copies the request count, then the whole Stats record, each under its own read lock, and builds
 * the report from the copies.
 */
#include "stats/service_routes.hpp"

#include "platform/json/json_writer.hpp"
#include "platform/version.hpp"

namespace quorvane {

namespace {
// The model list's creation time is a constant, not the time of the request.
constexpr std::uint64_t kModelCreated = 1700000000;

// The status is fixed at 200 because none of these routes has a failure to report.
http::Response json_reply(const nlohmann::json& body) {
  return http::Response::whole(200, "application/json", json::write_value(body));
}
}  // namespace

nlohmann::json health_json() {
  return nlohmann::json{{"service", "quorvane"}, {"status", "healthy"}, {"version", kVersion}};
}

nlohmann::json models_json(const Config& config) {
  // id is the configured llm model as written; created is the constant above, so repeated calls
  // give identical bodies.
  nlohmann::json model{{"created", kModelCreated},
                       {"id", config.llm.model},
                       {"object", "model"},
                       {"owned_by", "quorvane"}};
  return nlohmann::json{{"data", nlohmann::json::array({std::move(model)})}, {"object", "list"}};
}

std::pair<std::string, nlohmann::json> model_stats_json(std::string_view name,
                                                        const ModelStats& entry) {
  // total_tokens is derived here: ModelStats already merges streamed and non-streamed tokens, so
  // 120 input and 30 output give 150.
  return {std::string(name), nlohmann::json{{"input_tokens", entry.input_tokens},
                                            {"output_tokens", entry.output_tokens},
                                            {"requests", entry.requests},
                                            {"stream_requests", entry.stream_requests},
                                            {"total_tokens", entry.input_tokens + entry.output_tokens}}};
}

nlohmann::json per_model_json(const decltype(Stats::per_model)& per_model) {
  // Starting from an explicit object makes an empty table serialize as {} instead of null.
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [name, entry] : per_model) {
    auto [key, value] = model_stats_json(name, entry);
    out[std::move(key)] = std::move(value);
  }
  return out;
}

// PeerStats keeps streamed tokens apart, so its total adds all four: 10 and 5 non-streamed with
// 100 and 50 streamed give 165.
nlohmann::json peer_stats_json(const PeerStats& peer) {
  return nlohmann::json{{"input_tokens", peer.input_tokens},
                        {"output_tokens", peer.output_tokens},
                        {"requests", peer.requests},
                        {"stream_input_tokens", peer.stream_input_tokens},
                        {"stream_output_tokens", peer.stream_output_tokens},
                        {"stream_requests", peer.stream_requests},
                        {"total_tokens", peer.input_tokens + peer.output_tokens + peer.stream_input_tokens +
                                             peer.stream_output_tokens}};
}

nlohmann::json stats_json(const Config& config, std::uint64_t requests_processed, const Stats& stats) {
  const auto& remote = stats.remote;
  nlohmann::json local_json{{"input_tokens_estimated", stats.local.input_tokens_estimated},
                            {"requests", stats.local.requests}};
  // The object keeps its keys sorted, so the upstream's own members fall into place among the rest.
  nlohmann::json remote_json = peer_stats_json(remote);
  remote_json["bypass_requests"] = remote.bypass_requests;
  remote_json["stream_mid_errors"] = remote.stream_mid_errors;
  // The per-direction totals split total_tokens: input 10 plus streamed input 100 gives
  // total_input_tokens 110.
  remote_json["total_input_tokens"] = remote.input_tokens + remote.stream_input_tokens;
  remote_json["total_output_tokens"] = remote.output_tokens + remote.stream_output_tokens;
  // Configuration values sit beside the counters; requests_processed is passed in separately
  // because it lives under its own lock.
  return nlohmann::json{{"image_pipeline_enabled", config.image_pipeline.enabled},
                        {"llm", peer_stats_json(stats.llm)},
                        {"local", std::move(local_json)},
                        {"local_llm", config.llm.endpoint},
                        {"per_model", per_model_json(stats.per_model)},
                        {"remote", std::move(remote_json)},
                        {"requests_processed", requests_processed},
                        {"tool_execution_enabled", config.tool_execution.enabled},
                        {"upstream", config.server.upstream_url}};
}

http::Response health_handler() { return json_reply(health_json()); }

http::Response models_handler(const Config& config) { return json_reply(models_json(config)); }

http::Response stats_handler(const Config& config, const RwLocked<std::uint64_t>& requests_processed,
                             const RwLocked<Stats>& stats) {
  // The lambda returns the count by value, so only a copy leaves the lock.
  const std::uint64_t requests = requests_processed.read([](std::uint64_t count) { return count; });
  // Only the copy is made under the read lock (the table is bounded, so it is small); every
  // booking waits on that lock, so the report is built and written after it is released.
  const Stats snapshot = stats.read([](const Stats& current) { return current; });
  // Building and serializing happen here, outside both locks.
  return json_reply(stats_json(config, requests, snapshot));
}

}  // namespace quorvane
