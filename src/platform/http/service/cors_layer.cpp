/*
 * Adds cross-origin headers around a handler. `wrap` moves the inner handler into a shared pointer
 * and returns a handler that starts `serve_with_cors` for each request. That coroutine answers an
 * OPTIONS request itself with `preflight_response`. For any other method it awaits the inner
 * handler and passes the reply to `decorate`.
 */
#include "platform/http/service/cors_layer.hpp"

#include <memory>

namespace quorvane::http {

namespace {
constexpr std::string_view kAllowOrigin = "access-control-allow-origin";
constexpr std::string_view kVary = "vary";
constexpr std::string_view kAnyOrigin = "*";
constexpr std::string_view kVaryValue = "origin, access-control-request-method, access-control-request-headers";
}  // namespace

Response CorsLayer::preflight_response() {
  Response response = Response::empty(200);
  response.headers.add(std::string(kAllowOrigin), std::string(kAnyOrigin));
  response.headers.add(std::string(kVary), std::string(kVaryValue));
  response.headers.add("access-control-allow-methods", "GET,POST,OPTIONS");
  response.headers.add("access-control-allow-headers", "*");
  return response;
}

void CorsLayer::decorate(Response& response) {
  // `vary` is added rather than set, so any `vary` the handler wrote stays ahead of this one.
  response.headers.add(std::string(kVary), std::string(kVaryValue));
  response.headers.set(kAllowOrigin, std::string(kAnyOrigin));
}

namespace {
// A free coroutine taking the handler by value, so its frame keeps the handler alive on its own.
boost::asio::awaitable<Response> serve_with_cors(std::shared_ptr<const Handler> inner, Request& request) {
  if (request.method() == "OPTIONS") co_return CorsLayer::preflight_response();
  Response response = co_await (*inner)(request);
  CorsLayer::decorate(response);
  co_return response;
}
}  // namespace

Handler CorsLayer::wrap(Handler inner) const {
  // One shared copy of the handler serves every call of the returned handler, and each call's
  // coroutine holds its own reference to it.
  auto shared = std::make_shared<const Handler>(std::move(inner));
  return [shared](Request& request) { return serve_with_cors(shared, request); };
}

}  // namespace quorvane::http
