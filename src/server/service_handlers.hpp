#pragma once
// The handlers of "/health", "/v1/models" and "/stats". They accept any method, read neither the
// headers nor the body of the request, never fail and change nothing.

#include "platform/http/server/response.hpp"
#include "server/app_state.hpp"

namespace quorvane {

// 200 with the fixed service status.
http::Response health_handler();
// 200 with the one-entry model list naming the llm section's model.
http::Response models_handler(const AppState& state);
// 200 with the counters. The request count is read under its own lock and released before the
// statistics' read lock is taken, so the two locks are never held together; the report is one
// consistent snapshot of the statistics.
http::Response stats_handler(const AppState& state);

}  // namespace quorvane
