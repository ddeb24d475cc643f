#include "app/proxy_server.hpp"

#include <exception>
#include <memory>
#include <system_error>
#include <utility>

#include "platform/http/server/listener.hpp"
#include "platform/log/log.hpp"
#include "platform/log/setup.hpp"
#include "app/app_router.hpp"

namespace quorvane {

namespace {

constexpr std::string_view kTarget = "quorvane::server";

}  // namespace

std::expected<ProxyServer, ProxyError> ProxyServer::create(Config config) {
  auto addr = BindAddress::parse(config.server.bind);
  if (!addr) return std::unexpected(ProxyError(ConfigError::validation("Invalid bind address: " + addr.error())));

  auto state = AppState::create(std::move(config));
  if (!state) return std::unexpected(std::move(state.error()));
  return ProxyServer(std::make_shared<const AppState>(std::move(*state)), std::move(*addr));
}

ProxyError ProxyServer::run(http::Runtime& runtime) && {
  http::Handler handler = build_app_handler(state_);

  log::info(kTarget, "Starting QUORVANE proxy server on {}", addr_.display());
  // Lines are written by writer threads of their own: the ones of start-up reach the output before
  // anything can connect. Nothing is served yet, so the wait holds up no request, and it is
  // bounded, so a console nobody reads does not keep the port closed.
  log::flush_logging();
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
