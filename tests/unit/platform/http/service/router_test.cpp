// Exact-path routing for every method, with an empty 404 for everything else.

#include "platform/http/service/router.hpp"

#include <gtest/gtest.h>

#include "support/server_harness.hpp"

namespace quorvane::http {
namespace {

using namespace testing;

// The reply names the route and the method it saw, so each case shows both which handler ran and
// that the method reached it.
Handler named(std::string name) {
  return [name](Request& request) -> asio::awaitable<Response> {
    co_return Response::whole(200, "text/plain", name + ":" + request.method());
  };
}

// Builds a request with no headers and awaits the handler on it to completion.
Response route(const Handler& handler, std::string method, std::string target) {
  Request request(std::move(method), std::move(target), {});
  return run_coroutine(handler(request));
}

// Paths must match exactly, including case and trailing slash, while any query string is ignored
// and any method is accepted. Every miss is a 404 with an empty body and no headers at all.
TEST(Router, MatchesExactPathsForEveryMethodAndAnswersOthers404) {
  Router router;
  // route returns the router, so registrations can be chained.
  router.route("/health", named("health")).route("/v1/models", named("models"));
  // into_handler is called on an rvalue, consuming the router.
  Handler handler = std::move(router).into_handler();

  struct Case {
    const char* method;
    const char* target;
    int status;
    const char* body;
  };
  const Case cases[] = {
      {"GET", "/health", 200, "health:GET"},
      {"DELETE", "/health", 200, "health:DELETE"},
      {"PATCH", "/v1/models", 200, "models:PATCH"},
      {"GET", "/v1/models?limit=1", 200, "models:GET"},
      {"GET", "/v1/models/", 404, ""},
      {"GET", "/HEALTH", 404, ""},
      {"GET", "/", 404, ""},
      {"POST", "/v1", 404, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    Response response = route(handler, c.method, c.target);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(std::get<std::string>(response.body), c.body);
    if (c.status == 404) {
      EXPECT_TRUE(response.headers.empty());
    }
  }
}

}  // namespace
}  // namespace quorvane::http
