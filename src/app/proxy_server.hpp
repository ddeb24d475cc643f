#pragma once
// The server object of start-up: the server state and the parsed listen address. create() builds
// everything the handlers need; run() puts that state behind the router, binds the listener and
// serves until serving fails. There is no graceful shutdown: the process serves until it is ended
// from outside.

#include <expected>
#include <memory>

#include "error/proxy_error.hpp"
#include "platform/runtime/runtime.hpp"
#include "app/app_state.hpp"
#include "app/bind_address.hpp"

namespace quorvane {

class ProxyServer {
 public:
  // In this order, the first failure ending it: the bind address ("Invalid bind address: {}"
  // as a Validation error), then the state (AppState::create).
  static std::expected<ProxyServer, ProxyError> create(Config config);

  const AppState& state() const { return *state_; }
  const BindAddress& addr() const { return addr_; }

  // Serves on `runtime` until the listener fails; returns only then, with the Io error of a bind
  // that failed or of the serving routine. Every handler shares this server's state.
  ProxyError run(http::Runtime& runtime) &&;

 private:
  ProxyServer(std::shared_ptr<const AppState> state, BindAddress addr)
      : state_(std::move(state)), addr_(std::move(addr)) {}

  std::shared_ptr<const AppState> state_;
  BindAddress addr_;
};

}  // namespace quorvane
