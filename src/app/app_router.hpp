#pragma once
// The proxy's request handling as one handler: the four routes behind the cross-origin layer.
// Paths match exactly for every method; OPTIONS anywhere is a preflight answered by the layer;
// any other path gets 404 with an empty body. Every handler shares the one state given here.

#include <memory>

#include "platform/http/server/handler.hpp"
#include "app/app_state.hpp"

namespace quorvane {

http::Handler build_app_handler(std::shared_ptr<const AppState> state);

}  // namespace quorvane
