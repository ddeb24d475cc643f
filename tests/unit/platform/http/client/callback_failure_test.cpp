// libcurl's callbacks under memory exhaustion: each allocation made inside them, in turn, is made
// to fail. The call must then end with an error value (or succeed whole), never crash or unwind
// through libcurl, and the client's next call must work as before.

#include <gtest/gtest.h>

#include "platform/http/client/http_client.hpp"
#include "support/client_calls.hpp"
#include "support/scripted_peer.hpp"
#include "unit/platform/http/failing_allocation.hpp"

using namespace quorvane;
using namespace quorvane::testing;
using http::ClientError;
using http::HttpClient;

namespace {

// A reply that makes every callback work: several header lines and a chunked body in pieces.
const std::string kBody = std::string(40'000, 'a') + std::string(30'000, 'b') + "end";

TestReply chunked_reply(const TestRequest&) {
  auto chunk = [](std::string_view data) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    return std::string(size) + std::string(data) + "\r\n";
  };
  const std::string_view body(kBody);
  return TestReply{{"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nX-One: 1\r\nX-Two: 2\r\n"
                    "Transfer-Encoding: chunked\r\n\r\n" + chunk(body.substr(0, 40'000)),
                    chunk(body.substr(40'000, 30'000)), chunk(body.substr(70'000)) + "0\r\n\r\n"}};
}

enum class Mode { Whole, Streamed };

// The body of one call, or its error.
std::expected<std::string, std::string> call(const HttpClient& client, const std::string& url, Mode mode) {
  if (mode == Mode::Whole) {
    auto reply = run_async([&] { return client.post_json(url, "{}"); });
    if (!reply) return std::unexpected(reply.error().debug());
    return std::move(reply->body);
  }
  return run_async([&]() -> boost::asio::awaitable<std::expected<std::string, std::string>> {
    auto reply = co_await client.post_json_streamed(url, "{}");
    if (!reply) co_return std::unexpected(reply.error().debug());
    std::string body;
    for (;;) {
      auto piece = co_await reply->body->next();
      if (!piece) co_return std::unexpected(piece.error()->debug());
      if (!*piece) co_return body;
      body += **piece;
    }
  });
}

class CallbackAllocationFailure : public EachCallSite {};

TEST_P(CallbackAllocationFailure, EachFailedAllocationFailsOnlyItsCallCleanly) {
  TestServer peer(chunked_reply);
  auto client = make_client({.pool_idle_timeout = std::chrono::seconds(30)});
  for (const Mode mode : {Mode::Whole, Mode::Streamed}) {
    SCOPED_TRACE(mode == Mode::Whole ? "whole" : "streamed");
    std::size_t failures = 0;
    for (std::size_t n = 0;; ++n) {
      SCOPED_TRACE("allocation " + std::to_string(n));
      fail_callback_allocation(n);
      const auto outcome = call(client, peer.url(), mode);
      if (!stop_failing_allocations()) {
        // Past the last allocation inside a callback: the call ran untouched.
        ASSERT_TRUE(outcome) << outcome.error();
        EXPECT_EQ(*outcome, kBody);
        break;
      }
      ++failures;
      if (outcome) {
        EXPECT_EQ(*outcome, kBody);  // the failure fell where nothing was lost
      }
      const auto next = call(client, peer.url(), mode);
      ASSERT_TRUE(next) << next.error();
      EXPECT_EQ(*next, kBody);
    }
    // The socket, timer, header and write callbacks all allocate on this road.
    EXPECT_GE(failures, 4u);
  }
}

INSTANTIATE_TEST_SUITE_P(CallSites, CallbackAllocationFailure,
                         ::testing::Values(CallSite::PrivateContext, CallSite::RuntimeLoop), call_site_name);

}  // namespace
