// A whole reply is held up to the client's reply limit: a longer one, announced or sent, stops its
// transfer at once and fails as a body that could not be read.

#include <gtest/gtest.h>

#include "platform/http/client/http_client.hpp"
#include "support/client_calls.hpp"
#include "support/scripted_peer.hpp"

using namespace quorvane;
using namespace quorvane::testing;
using namespace std::chrono_literals;
using http::ClientError;

namespace {

constexpr std::size_t kLimit = 64 * 1024;

std::string chunk(std::size_t size, char fill) {
  char line[32];
  std::snprintf(line, sizeof line, "%zx\r\n", size);
  return std::string(line) + std::string(size, fill) + "\r\n";
}

// A chunked reply of `pieces` chunks of 16 KiB each, written one by one; the peer stays on after.
TestReply chunked(std::size_t pieces) {
  TestReply reply{{"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"}};
  for (std::size_t i = 0; i < pieces; ++i) reply.parts.push_back(chunk(16 * 1024, static_cast<char>('a' + i % 26)));
  reply.parts.push_back("0\r\n\r\n");
  return reply;
}

class WholeReplyLimit : public EachCallSite {};

TEST_P(WholeReplyLimit, ReplyOfExactlyTheLimitArrivesWhole) {
  for (const bool announced : {true, false}) {
    SCOPED_TRACE(announced ? "with a length" : "chunked");
    TestServer peer([&](const TestRequest&) {
      return announced ? reply(200, "OK", std::string(kLimit, 'x')) : chunked(kLimit / (16 * 1024));
    });
    auto client = make_client({.whole_reply_limit = kLimit});
    auto response = run_async([&] { return client.post_json(peer.url(), "{}"); });
    ASSERT_TRUE(response) << response.error().debug();
    ASSERT_EQ(response->body.size(), kLimit);
    EXPECT_EQ(response->body.substr(kLimit - 16 * 1024), std::string(16 * 1024, announced ? 'x' : 'd'));
  }
}

// Past the limit by one byte, by a length announced in the head, or by a body that never ends: the
// call fails as an unreadable body, and the peer sees its connection dropped long before it could
// write what it meant to.
TEST_P(WholeReplyLimit, LongerReplyFailsAsAnUnreadableBodyAndStopsItsTransfer) {
  struct Case {
    const char* name;
    TestReply answer;
    bool peer_waits;  // the peer goes on only once the client has dropped the connection
  };
  TestReply announced{{"HTTP/1.1 200 OK\r\nContent-Length: 1073741824\r\n\r\n"}};
  announced.hang = true;
  Case cases[] = {
      {"one byte over", reply(200, "OK", std::string(kLimit + 1, 'x')), false},
      {"a gigabyte announced", announced, true},
      {"a chunked body that goes on", chunked(4096), true},  // 64 MiB
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer peer([&](const TestRequest&) { return c.answer; });
    auto client = make_client({.whole_reply_limit = kLimit});
    auto response = run_async([&] { return client.post_json(peer.url(), "{}"); });
    ASSERT_FALSE(response);
    const ClientError& error = response.error();
    EXPECT_TRUE(error.is_body()) << error.debug();
    EXPECT_FALSE(error.is_timeout());
    EXPECT_EQ(error.display(), "reading the response body from " + peer.url() + " failed");
    ASSERT_EQ(error.causes().size(), 1u);
    EXPECT_EQ(error.causes()[0], "the response body is longer than the limit of 65536 bytes");
    if (c.peer_waits) {
      EXPECT_TRUE(peer.wait_until([&] { return peer.closed_by_client() == 1; }, 20s));
      EXPECT_LT(peer.bytes_written(), 16u << 20);
    }
    // The client goes on serving.
    TestServer small([](const TestRequest&) { return reply(200, "OK", "{}"); });
    auto next = run_async([&] { return client.post_json(small.url(), "{}"); });
    ASSERT_TRUE(next) << next.error().debug();
    EXPECT_EQ(next->body, "{}");
  }
}

// A streamed call is relayed piece by piece, so the limit on whole replies does not apply to it.
TEST_P(WholeReplyLimit, StreamedCallsAreNotBoundByIt) {
  TestServer peer([](const TestRequest&) { return chunked(16); });
  auto client = make_client({.whole_reply_limit = kLimit});
  auto total = run_async([&]() -> boost::asio::awaitable<std::size_t> {
    auto reply = co_await client.post_json_streamed(peer.url(), "{}");
    EXPECT_TRUE(reply);
    if (!reply) co_return 0;
    std::size_t bytes = 0;
    for (;;) {
      auto piece = co_await reply->body->next();
      EXPECT_TRUE(piece);
      if (!piece || !*piece) co_return bytes;
      bytes += (**piece).size();
    }
  });
  EXPECT_EQ(total, 16u * 16 * 1024);
}

INSTANTIATE_TEST_SUITE_P(CallSites, WholeReplyLimit, ::testing::Values(CallSite::PrivateContext, CallSite::RuntimeLoop),
                         call_site_name);

}  // namespace
