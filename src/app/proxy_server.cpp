#include "app/proxy_server.hpp"

#include <exception>
#include <memory>
#include <system_error>
#include <utility>

#include "platform/http/server/listener.hpp"
#include "platform/log/log.hpp"
#include "app/app_router.hpp"

namespace quorvane {

namespace {

constexpr std::string_view kTarget = "quorvane::server";

}  // namespace

std::expected<ProxyServer, ProxyError> ProxyServer::create(Config config) {
  auto addr = BindAddress::parse(config.server.bind);
  if (!addr) return std::unexpected(ProxyError(ConfigError::validation("Invalid bind address: " + addr.error())));

  auto pipeline = Pipeline::create(config.clone());
  if (!pipeline) return std::unexpected(std::move(pipeline.error()));

  auto client = http::HttpClient::create(shared_client_settings(config.server));
  if (!client) return std::unexpected(ProxyError(ConfigError::validation(client.error().display())));

  AppState state{std::move(config), std::move(*pipeline), std::move(*client),
                 std::make_shared<RwLocked<std::uint64_t>>(0), std::make_shared<RwLocked<Stats>>()};
  return ProxyServer(std::move(state), std::move(*addr));
}

std::variant<ProxyError, FatalStop> ProxyServer::run(http::Runtime& runtime) && {
  auto handler_state = state_.clone();
  if (!handler_state) return FatalStop{"Failed to clone pipeline: " + handler_state.error().debug()};
  http::Handler handler = build_app_handler(std::make_shared<const AppState>(std::move(*handler_state)));

  log::info(kTarget, "Starting QUORVANE proxy server on {}", addr_.display());
  auto listener = http::Listener::bind(runtime, addr_.endpoint());
  if (!listener) return ProxyError(IoError::from_error_code(listener.error()));

  // The accept loop only ends when the listener is closed, which nothing here does; an exception
  // out of it is the serving routine's failure.
  std::string failure = "the listener stopped";
  try {
    runtime.block_on(listener->serve(std::move(handler)));
  } catch (const std::exception& e) {
    failure = e.what();
  }
  return ProxyError(IoError::custom("Other", "Server error: " + failure));
}

}  // namespace quorvane
