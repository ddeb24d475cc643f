// The service routes, the 404 fallback and the cross-origin layer of the running proxy, over
// HTTP/1.1 and cleartext HTTP/2.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http_call.hpp"
#include "proxy_process.hpp"
#include "support/fresh_stats.hpp"

namespace quorvane::e2e {
namespace {

// Every reply checked here carries this vary value, the 404s included, whether or not the request
// had an origin header.
constexpr std::string_view kVary = "origin, access-control-request-method, access-control-request-headers";

// Model "x" is the one id that /v1/models is expected to list; the cases here compare only service
// routes and preflights, which these peer addresses are not expected to reach.
constexpr std::string_view kConfig =
    "server:\n"
    "  bind: \"127.0.0.1:0\"\n"
    "  upstream-url: \"https://up.example/v1\"\n"
    "llm:\n"
    "  endpoint: \"http://127.0.0.1:9/v1/chat/completions\"\n"
    "  model: \"x\"\n"
    "image-pipeline:\n"
    "  enabled: false\n";

using quorvane::testing::kFreshStats;

// One proxy for every case of the file: the routes change nothing that the cases compare.
class ServiceRoutes : public ::testing::TestWithParam<HttpVersion> {
 protected:
  // The process is kept through a raw static pointer for the whole suite; when start-up fails it
  // stays null, and SetUp then fails each case instead of dereferencing it.
  static void SetUpTestSuite() { proxy_ = start_proxy(kConfig).release(); }
  static void TearDownTestSuite() {
    delete proxy_;
    proxy_ = nullptr;
  }
  void SetUp() override { ASSERT_NE(proxy_, nullptr); }

  // Checking the reply's version makes a call that fell back from HTTP/2 to HTTP/1.1 fail the
  // case; reply.error tells why a call got no reply.
  HttpReply call(std::string_view method, std::string_view path, std::string_view body = {},
                 const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    auto reply = http_call(method, proxy_->url(path), body, headers, GetParam());
    EXPECT_EQ(reply.version, GetParam()) << reply.error;
    return reply;
  }

  static ProxyProcess* proxy_;
};

ProxyProcess* ServiceRoutes::proxy_ = nullptr;

// GET, POST, DELETE, PUT and PATCH must all get the same body and headers as the route's own
// reply.
TEST_P(ServiceRoutes, EveryMethodGetsTheBodyOfTheRoute) {
  struct Case {
    std::string_view path;
    std::string_view body;
  };
  const Case cases[] = {
      {"/health", R"({"service":"quorvane","status":"healthy","version":"0.1.0"})"},
      {"/v1/models", R"({"data":[{"created":1700000000,"id":"x","object":"model","owned_by":"quorvane"}],"object":"list"})"},
      {"/stats", kFreshStats},
  };
  for (const auto& c : cases) {
    for (std::string_view method : {"GET", "POST", "DELETE", "PUT", "PATCH"}) {
      SCOPED_TRACE(std::string(method) + " " + std::string(c.path));
      // A body, a query and odd headers change nothing. Over HTTP/2 the reply ends the stream
      // before an unread body is through (RST_STREAM with NO_ERROR), which curl 7.88 reports as a
      // failed upload; the body is sent over HTTP/1.1 only.
      const bool with_body = method == "POST" && GetParam() == HttpVersion::Http1;
      // The query string must not change the route: "/health?ignored=1" is still expected to
      // answer the health body.
      auto reply = call(method, std::string(c.path) + "?ignored=1", with_body ? "{\"not\":\"read\"}" : "",
                        {{"content-type", "text/plain"}, {"origin", "https://site.example"}});
      EXPECT_EQ(reply.status, 200);
      EXPECT_EQ(reply.body, c.body);
      EXPECT_EQ(reply.header("content-type"), "application/json");
      EXPECT_EQ(reply.header("access-control-allow-origin"), "*");
      EXPECT_EQ(reply.header("vary"), kVary);
      // These headers belong to preflight replies only, so a plain request's reply must lack them.
      EXPECT_FALSE(reply.header("access-control-allow-methods"));
      EXPECT_FALSE(reply.header("access-control-allow-credentials"));
    }
  }
}

TEST_P(ServiceRoutes, PathsWithoutARouteGet404WithAnEmptyBody) {
  // Matching is exact and case-sensitive: a trailing slash, a bare prefix such as "/v1" or
  // "/HEALTH" each finds no route.
  for (std::string_view path : {"/v1/models/", "/health/", "/stats/", "/v1/chat/completions/", "/", "/v1", "/HEALTH"}) {
    SCOPED_TRACE(path);
    auto reply = call("GET", path);
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.body, "");
    EXPECT_EQ(reply.header("access-control-allow-origin"), "*");
    EXPECT_EQ(reply.header("vary"), kVary);
  }
}

// Every path answers a preflight, including ones that would otherwise get 404.
TEST_P(ServiceRoutes, OptionsIsAPreflightOnEveryPathAndCountsNothing) {
  for (std::string_view path : {"/v1/chat/completions", "/health", "/stats", "/nowhere", "/v1/models/"}) {
    SCOPED_TRACE(path);
    auto reply = call("OPTIONS", path, "",
                      {{"origin", "https://site.example"}, {"access-control-request-method", "POST"},
                       {"access-control-request-headers", "authorization, x-custom"}});
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "");
    EXPECT_EQ(reply.header("access-control-allow-origin"), "*");
    EXPECT_EQ(reply.header("vary"), kVary);
    EXPECT_EQ(reply.header("access-control-allow-methods"), "GET,POST,OPTIONS");
    EXPECT_EQ(reply.header("access-control-allow-headers"), "*");
    EXPECT_FALSE(reply.header("access-control-max-age"));
    EXPECT_FALSE(reply.header("access-control-allow-credentials"));
    EXPECT_FALSE(reply.header("access-control-expose-headers"));
  }
  // The shared proxy's stats still read as fresh after the preflights, so none of them was
  // counted.
  EXPECT_EQ(call("GET", "/stats").body, kFreshStats);
}

TEST_P(ServiceRoutes, EveryMethodReachesTheChatRoute) {
  for (std::string_view method : {"GET", "DELETE"}) {
    SCOPED_TRACE(method);
    auto reply = call(method, "/v1/chat/completions");
    // Status 0 means no reply arrived; any other status, apart from 404, shows the chat route took
    // the request, whatever it made of the missing body.
    EXPECT_NE(reply.status, 0) << reply.error;
    EXPECT_NE(reply.status, 404);
    EXPECT_EQ(reply.header("access-control-allow-origin"), "*");
  }
}

// The name generator makes each case's name end in Http1 or Http2 rather than an index.
INSTANTIATE_TEST_SUITE_P(BothProtocols, ServiceRoutes, ::testing::Values(HttpVersion::Http1, HttpVersion::Http2),
                         [](const auto& info) { return info.param == HttpVersion::Http2 ? "Http2" : "Http1"; });

}  // namespace
}  // namespace quorvane::e2e
