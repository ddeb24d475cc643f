#pragma once
// Picks a handler by the request's exact path, for every method. There are no patterns and no
// trailing-slash variants; a path without a route gets 404 with an empty body.

#include <boost/asio/awaitable.hpp>

#include <string>
#include <unordered_map>

#include "platform/http/server/handler.hpp"

namespace quorvane::http {

class Router {
 public:
  // Adds or replaces the route of `path`.
  Router& route(std::string path, Handler handler);

  boost::asio::awaitable<Response> handle(Request& request) const;

  // The router as one handler; the routes are shared, not copied, by every call.
  Handler into_handler() &&;

 private:
  std::unordered_map<std::string, Handler> routes_;
};

}  // namespace quorvane::http
