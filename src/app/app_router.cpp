#include "app/app_router.hpp"

#include <boost/asio/awaitable.hpp>

#include <utility>

#include "platform/http/service/cors_layer.hpp"
#include "platform/http/service/router.hpp"
#include "chat/chat_handler.hpp"
#include "stats/service_routes.hpp"

namespace quorvane {

namespace asio = boost::asio;

namespace {
// Free coroutines taking the state by value, so each frame keeps the state alive on its own.
asio::awaitable<http::Response> serve_health(http::Request&) { co_return health_handler(); }

asio::awaitable<http::Response> serve_models(std::shared_ptr<const AppState> state, http::Request&) {
  co_return models_handler(state->config);
}

asio::awaitable<http::Response> serve_stats(std::shared_ptr<const AppState> state, http::Request&) {
  co_return stats_handler(state->config, *state->requests_processed, *state->stats);
}

asio::awaitable<http::Response> serve_chat(std::shared_ptr<const AppState> state, http::Request& request) {
  co_return co_await chat_completions_handler(state->chat(), request);
}
}  // namespace

http::Handler build_app_handler(std::shared_ptr<const AppState> state) {
  http::Router router;
  router.route("/v1/chat/completions", [state](http::Request& request) { return serve_chat(state, request); });
  router.route("/v1/models", [state](http::Request& request) { return serve_models(state, request); });
  router.route("/health", [](http::Request& request) { return serve_health(request); });
  router.route("/stats", [state](http::Request& request) { return serve_stats(state, request); });
  // The layer wraps the router as a whole, so the 404 fallback gets its headers too.
  return http::CorsLayer{}.wrap(std::move(router).into_handler());
}

}  // namespace quorvane
