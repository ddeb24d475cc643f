#include "server/service_handlers.hpp"

#include <string>

#include "platform/json/json_writer.hpp"
#include "server/service_routes.hpp"

namespace quorvane {

namespace {
http::Response json_reply(const nlohmann::json& body) {
  return http::Response::whole(200, "application/json", json::write_value(body));
}
}  // namespace

http::Response health_handler() { return json_reply(health_json()); }

http::Response models_handler(const AppState& state) { return json_reply(models_json(state.config)); }

http::Response stats_handler(const AppState& state) {
  const std::uint64_t requests = state.requests_processed->read([](std::uint64_t count) { return count; });
  // The tree is built under the read lock; writing it out needs no lock.
  const nlohmann::json report =
      state.stats->read([&](const Stats& stats) { return stats_json(state.config, requests, stats); });
  return json_reply(report);
}

}  // namespace quorvane
