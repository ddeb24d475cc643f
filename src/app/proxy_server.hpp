#pragma once
// The server object of start-up: the server state and the parsed listen address. create() builds
// everything the handlers need; run() puts the handlers' copy of the state behind the router,
// binds the listener and serves until serving fails. There is no graceful shutdown: the process
// serves until it is ended from outside.

#include <expected>
#include <string>
#include <variant>

#include "error/proxy_error.hpp"
#include "platform/runtime/runtime.hpp"
#include "chat/app_state.hpp"
#include "app/bind_address.hpp"

namespace quorvane {

// A stop of start-up that is not an error value: its message goes to standard error as it is.
struct FatalStop {
  std::string message;
};

class ProxyServer {
 public:
  // In this order, the first failure ending it: the bind address ("Invalid bind address: {}"
  // as a Validation error), the pipeline, the shared HTTP client, the two counters.
  static std::expected<ProxyServer, ProxyError> create(Config config);

  const AppState& state() const { return state_; }
  const BindAddress& addr() const { return addr_; }

  // Serves on `runtime` until the listener fails; returns only then: with the Io error of a bind
  // that failed or of the serving routine, or with a FatalStop when the handlers' copy of the
  // state cannot be made.
  std::variant<ProxyError, FatalStop> run(http::Runtime& runtime) &&;

 private:
  ProxyServer(AppState state, BindAddress addr) : state_(std::move(state)), addr_(std::move(addr)) {}

  AppState state_;
  BindAddress addr_;
};

}  // namespace quorvane
