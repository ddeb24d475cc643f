#include "platform/http/service/router.hpp"

#include <memory>

namespace quorvane::http {

Router& Router::route(std::string path, Handler handler) {
  routes_.insert_or_assign(std::move(path), std::move(handler));
  return *this;
}

boost::asio::awaitable<Response> Router::handle(Request& request) const {
  // unordered_map<std::string> has no heterogeneous lookup in C++23's library here, so the path
  // is copied once; a short string fits the small-string buffer.
  auto it = routes_.find(std::string(request.path()));
  if (it == routes_.end()) co_return Response::empty(404);
  co_return co_await it->second(request);
}

namespace {
// Keeps the routes alive in the coroutine's own frame for as long as the request is served.
boost::asio::awaitable<Response> route_shared(std::shared_ptr<const Router> router, Request& request) {
  co_return co_await router->handle(request);
}
}  // namespace

Handler Router::into_handler() && {
  auto shared = std::make_shared<const Router>(std::move(*this));
  return [shared](Request& request) { return route_shared(shared, request); };
}

}  // namespace quorvane::http
