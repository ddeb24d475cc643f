// The CORS layer: preflight for every OPTIONS request before any handler, and the origin and
// vary headers on every other reply, checked in process and on the wire for both protocols.

#include "platform/http/service/cors_layer.hpp"

#include <gtest/gtest.h>

#include "support/server_harness.hpp"
#include "platform/http/service/router.hpp"

namespace quorvane::http {
namespace {

using namespace testing;

// The layer puts this vary value on every reply, preflight or not.
constexpr const char* kVary = "origin, access-control-request-method, access-control-request-headers";

// A target with a route and one without get the same preflight: status 200, an empty body and
// exactly these four headers in this order. The wrapped handler, which would answer 204, is never
// called.
TEST(CorsLayer, AnswersEveryOptionsRequestItselfWithThePreflightHeaders) {
  int calls = 0;
  Handler handler = CorsLayer{}.wrap([&](Request&) -> asio::awaitable<Response> {
    ++calls;
    co_return Response::empty(204);
  });
  for (const char* target : {"/v1/chat/completions", "/nowhere"}) {
    Request request("OPTIONS", target, {});
    // run_coroutine drives the handler's awaitable in process, with no server or socket.
    Response response = run_coroutine(handler(request));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(std::get<std::string>(response.body), "");
    std::vector<std::pair<std::string, std::string>> headers;
    // Copying into ordered pairs makes the check cover header order and duplicates as well as
    // values.
    for (const auto& f : response.headers) headers.emplace_back(f.name, f.value);
    EXPECT_EQ(headers, (std::vector<std::pair<std::string, std::string>>{
                           {"access-control-allow-origin", "*"},
                           {"vary", kVary},
                           {"access-control-allow-methods", "GET,POST,OPTIONS"},
                           {"access-control-allow-headers", "*"}}));
  }
  EXPECT_EQ(calls, 0);
}

// The handler's own allow-origin is replaced, so get_all yields only "*". Its vary field is kept,
// with kVary added after it as a second field, and the methods and credentials headers stay off
// replies that aren't preflights.
TEST(CorsLayer, AddsOriginAndVaryToOtherRepliesKeepingTheHandlersVary) {
  Handler handler = CorsLayer{}.wrap([](Request&) -> asio::awaitable<Response> {
    Response response = Response::whole(201, "application/json", "{}");
    response.headers.add("vary", "accept-encoding");
    response.headers.add("access-control-allow-origin", "https://example.test");
    co_return response;
  });
  Request request("POST", "/x", {});
  Response response = run_coroutine(handler(request));
  EXPECT_EQ(response.status, 201);
  EXPECT_EQ(response.headers.get_all("access-control-allow-origin"), std::vector<std::string_view>{"*"});
  EXPECT_EQ(response.headers.get_all("vary"), (std::vector<std::string_view>{"accept-encoding", kVary}));
  EXPECT_FALSE(response.headers.contains("access-control-allow-methods"));
  EXPECT_FALSE(response.headers.contains("access-control-allow-credentials"));
}

// The whole stack as start-up builds it: router with one route, wrapped in the CORS layer.
Handler routed_with_cors() {
  Router router;
  router.route("/health", [](Request&) -> asio::awaitable<Response> {
    co_return Response::whole(200, "application/json", R"({"status":"ok"})");
  });
  // The CORS layer wraps the router from outside, so OPTIONS is answered before any route is
  // looked up.
  return CorsLayer{}.wrap(std::move(router).into_handler());
}

// The preflight for an unrouted path still comes back 200 with content-length 0.
TEST(CorsLayer, OnTheWireOverHttp1) {
  TestServer server(routed_with_cors());
  Http1Client client(server.port());
  client.send("OPTIONS /nowhere HTTP/1.1\r\nHost: t\r\nOrigin: https://a.test\r\n"
              "Access-Control-Request-Method: POST\r\n\r\n");
  auto preflight = client.read_reply();
  ASSERT_TRUE(preflight);
  EXPECT_EQ(preflight->result_int(), 200);
  EXPECT_EQ((*preflight)["access-control-allow-methods"], "GET,POST,OPTIONS");
  EXPECT_EQ((*preflight)["access-control-allow-headers"], "*");
  EXPECT_EQ((*preflight)["content-length"], "0");

  // A DELETE to /health gets the route's body, so the route answers more than GET, and the reply
  // carries the origin and vary headers.
  client.send("DELETE /health HTTP/1.1\r\nHost: t\r\n\r\n");
  auto health = client.read_reply();
  ASSERT_TRUE(health);
  EXPECT_EQ(health->body(), R"({"status":"ok"})");
  EXPECT_EQ((*health)["access-control-allow-origin"], "*");
  EXPECT_EQ((*health)["vary"], kVary);

  // The trailing slash matches no route. The 404 comes with an empty body and still has the origin
  // header.
  client.send("GET /health/ HTTP/1.1\r\nHost: t\r\n\r\n");
  auto missing = client.read_reply();
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->result_int(), 404);
  EXPECT_EQ(missing->body(), "");
  EXPECT_EQ((*missing)["access-control-allow-origin"], "*");
}

// Both streams share one connection and the test waits for both to close before checking either.
// /v1/chat/completions has no route, yet it gets the layer's preflight.
TEST(CorsLayer, OnTheWireOverHttp2) {
  TestServer server(routed_with_cors());
  Http2Client client(server.port());
  auto preflight = client.submit("OPTIONS", "/v1/chat/completions", {{"origin", "https://a.test"}});
  auto missing = client.submit("GET", "/missing");
  ASSERT_TRUE(client.pump_until([&] { return client.streams[preflight].closed && client.streams[missing].closed; }));
  EXPECT_EQ(client.streams[preflight].status, 200);
  EXPECT_EQ(client.streams[preflight].header("access-control-allow-methods"), "GET,POST,OPTIONS");
  EXPECT_EQ(client.streams[preflight].header("vary"), kVary);
  EXPECT_EQ(client.streams[missing].status, 404);
  EXPECT_EQ(client.streams[missing].body(), "");
  EXPECT_EQ(client.streams[missing].header("access-control-allow-origin"), "*");
}

}  // namespace
}  // namespace quorvane::http
