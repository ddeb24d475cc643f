// Cleartext HTTP/2 connections over real loopback sockets: concurrent streams on one connection,
// request bodies under flow control, streamed replies as DATA frames as they are produced, stream
// resets for failing sources, and release of a reply's body source when the client goes away.

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>

#include "http_server_test_support.hpp"
#include "platform/http/server/body_collector.hpp"

namespace quorvane::http {
namespace {

using namespace testing;

Handler echo_handler() {
  return [](Request& request) -> asio::awaitable<Response> {
    // The 1 GiB cap (1 << 30) lets the 7 MiB body through. /size answers with the byte count only,
    // so a large body is not echoed back.
    auto body = co_await collect_body(request, 1 << 30);
    if (request.path() == "/size")
      co_return Response::whole(200, "text/plain", std::to_string(body ? body->size() : 0));
    std::string text = request.method() + " " + request.target() + " " + (body ? *body : "<broken>");
    Response response = Response::whole(200, "text/plain", std::move(text));
    response.headers.add("x-first", std::string(request.headers().get("x-test").value_or("")));
    response.headers.add("x-count", std::to_string(request.headers().get_all("x-test").size()));
    co_return response;
  };
}

// All three streams are submitted before any pumping, so they are in flight together on one
// connection.
TEST(Http2Session, ServesRequestsWithHeadersAndBodies) {
  TestServer server(echo_handler());
  Http2Client client(server.port());
  auto get = client.submit("GET", "/g?x=1", {{"x-test", "a"}, {"x-test", "b"}});
  auto post = client.submit("POST", "/p", {}, std::string("payload"));
  auto head = client.submit("HEAD", "/h");
  // pump_until runs the client's I/O until the predicate holds; ASSERT_TRUE fails the test if it
  // returns false.
  ASSERT_TRUE(client.pump_until([&] {
    return client.streams[get].closed && client.streams[post].closed && client.streams[head].closed;
  }));
  const auto& g = client.streams[get];
  EXPECT_EQ(g.status, 200);
  EXPECT_EQ(g.body(), "GET /g?x=1 ");
  EXPECT_EQ(g.header("x-first"), "a");
  EXPECT_EQ(g.header("x-count"), "2");
  // 11 is the length of "GET /g?x=1 ": 3 for the method, 6 for the target and two spaces.
  EXPECT_EQ(g.header("content-length"), "11");
  EXPECT_TRUE(g.header("date").has_value());
  EXPECT_EQ(client.streams[post].body(), "POST /p payload");
  // The HEAD stream gets the length of "HEAD /h " (8) but no DATA.
  EXPECT_EQ(client.streams[head].header("content-length"), "8");
  EXPECT_EQ(client.streams[head].body(), "");
}

TEST(Http2Session, RequestBodyLargerThanTheWindowArrivesWhole) {
  TestServer server(echo_handler());
  Http2Client client(server.port());
  // Beyond both the stream and the connection window: only consumed bytes reopen them.
  auto id = client.submit("POST", "/size", {}, std::string(7 * 1024 * 1024 + 3, 'b'));
  ASSERT_TRUE(client.finish(id));
  EXPECT_EQ(client.streams[id].body(), std::to_string(7 * 1024 * 1024 + 3));
}

TEST(Http2Session, ManyStreamsOnOneConnectionRunTheirHandlersConcurrently) {
  constexpr int kStreams = 64;
  auto running = std::make_shared<std::atomic<int>>(0);
  TestServer server([running](Request& request) -> asio::awaitable<Response> {
    ++*running;
    // Every handler waits until all of them have started: only concurrent handlers get past.
    asio::steady_timer timer(co_await asio::this_coro::executor);
    while (running->load() < kStreams) {
      timer.expires_after(1ms);
      co_await timer.async_wait(asio::use_awaitable);
    }
    co_return Response::whole(200, "text/plain", std::string(request.path()));
  });
  Http2Client client(server.port());
  std::vector<std::int32_t> ids;
  for (int i = 0; i < kStreams; ++i) ids.push_back(client.submit("GET", "/s" + std::to_string(i)));
  ASSERT_TRUE(client.pump_until([&] {
    return std::all_of(ids.begin(), ids.end(), [&](auto id) { return client.streams[id].closed; });
  }));
  // Each body is its own path, so a reply sent on the wrong stream is caught.
  for (int i = 0; i < kStreams; ++i) EXPECT_EQ(client.streams[ids[i]].body(), "/s" + std::to_string(i));
}

TEST(Http2Session, StreamedReplyIsSentFrameByFrameAsProduced) {
  auto feed = std::make_shared<Feed>();
  TestServer server(fed_stream_handler(feed));
  Http2Client client(server.port());
  auto id = client.submit("GET", "/events");
  auto& stream = client.streams[id];
  // Pump until the handler has attached the feed as the reply's body source, and only then push
  // into it.
  ASSERT_TRUE(client.pump_until([&] { return feed->attached(); }));

  feed->push("data: one\n\n");
  ASSERT_TRUE(client.pump_until([&] { return stream.chunks.size() == 1; }));
  EXPECT_EQ(stream.status, 200);
  EXPECT_EQ(stream.header("content-type"), "text/event-stream");
  // A streamed reply has no length in its head, and END_STREAM is not set while the source is
  // open; each push arrives as its own chunk.
  EXPECT_FALSE(stream.header("content-length").has_value());
  EXPECT_FALSE(stream.end_stream);

  feed->push("data: two\n\n");
  ASSERT_TRUE(client.pump_until([&] { return stream.chunks.size() == 2; }));
  EXPECT_EQ(stream.chunks[1], "data: two\n\n");

  feed->end();
  ASSERT_TRUE(client.finish(id));
  EXPECT_TRUE(stream.end_stream);
  // error_code 0 means the stream ended with END_STREAM, not with a reset.
  EXPECT_EQ(stream.error_code, 0u);
  EXPECT_EQ(stream.body(), "data: one\n\ndata: two\n\n");
  EXPECT_TRUE(eventually([&] { return feed->destroyed(); }));
}

TEST(Http2Session, PiecesAtHandAreSentWithTheirEndOrBreak) {
  // With fail, the three pieces still arrive whole and the stream is then reset with
  // INTERNAL_ERROR instead of being ended; without it, END_STREAM follows and no error is set.
  for (bool fail : {false, true}) {
    TestServer server([fail](Request&) -> asio::awaitable<Response> {
      co_return Response::streamed(200, std::make_unique<AtHandSource>(std::vector<std::string>{"one", "two", "three"}, fail));
    });
    Http2Client client(server.port());
    auto id = client.submit("GET", "/events");
    ASSERT_TRUE(client.finish(id));
    const auto& stream = client.streams[id];
    EXPECT_EQ(stream.body(), "onetwothree");
    EXPECT_EQ(stream.end_stream, !fail);
    EXPECT_EQ(stream.error_code, fail ? static_cast<std::uint32_t>(NGHTTP2_INTERNAL_ERROR) : 0u);
  }
}

// The handler serves /other whole and passes every other path to the feed. After the reset, a new
// stream on the same connection still gets its reply, so only the failing stream was torn down.
TEST(Http2Session, FailingBodySourceResetsItsStreamOnly) {
  auto feed = std::make_shared<Feed>();
  TestServer server([feed](Request& request) -> asio::awaitable<Response> {
    if (request.path() == "/other") co_return Response::whole(200, "text/plain", "fine");
    co_return co_await fed_stream_handler(feed)(request);
  });
  Http2Client client(server.port());
  auto id = client.submit("GET", "/events");
  ASSERT_TRUE(client.pump_until([&] { return feed->attached(); }));
  feed->push("partial");
  ASSERT_TRUE(client.pump_until([&] { return client.streams[id].chunks.size() == 1; }));
  feed->fail();
  ASSERT_TRUE(client.finish(id));
  EXPECT_FALSE(client.streams[id].end_stream);
  EXPECT_EQ(client.streams[id].error_code, static_cast<std::uint32_t>(NGHTTP2_INTERNAL_ERROR));
  EXPECT_EQ(client.streams[id].body(), "partial");

  auto other = client.submit("GET", "/other");
  ASSERT_TRUE(client.finish(other));
  EXPECT_EQ(client.streams[other].body(), "fine");
}

// Two ways for the client to leave: resetting just the stream, and closing the whole connection;
// each must release a source that is waiting for data. flush() sends the reset, as no pump_until
// follows it. The second half uses a fresh server and feed, because the first feed is already
// destroyed.
TEST(Http2Session, ClientResetOrHangUpReleasesTheWaitingBodySource) {
  auto feed = std::make_shared<Feed>();
  TestServer server(fed_stream_handler(feed));
  {
    Http2Client client(server.port());
    auto id = client.submit("GET", "/events");
    ASSERT_TRUE(client.pump_until([&] { return feed->attached(); }));
    feed->push("first");
    ASSERT_TRUE(client.pump_until([&] { return client.streams[id].chunks.size() == 1; }));
    client.reset(id);
    client.flush();
    EXPECT_TRUE(eventually([&] { return feed->destroyed(); }));
  }
  auto second = std::make_shared<Feed>();
  TestServer server2(fed_stream_handler(second));
  Http2Client client(server2.port());
  auto id = client.submit("GET", "/events");
  ASSERT_TRUE(client.pump_until([&] { return second->attached(); }));
  second->push("first");
  ASSERT_TRUE(client.pump_until([&] { return client.streams[id].chunks.size() == 1; }));
  client.close();
  EXPECT_TRUE(eventually([&] { return second->destroyed(); }));
}

TEST(Http2Session, BodySourceIsPulledOnlyAsTheClientsWindowAllows) {
  auto counter = std::make_shared<PullCounter>();
  TestServer server([counter](Request&) -> asio::awaitable<Response> {
    co_return Response::streamed(200, std::make_unique<EndlessSource>(counter));
  });
  // A 64 KiB window the client never reopens: one chunk fits, one more is fetched ahead.
  Http2Client client(server.port(), 65535, /*auto_window=*/false);
  auto id = client.submit("GET", "/endless");
  // An always-false predicate makes pump_until simply run the connection for the full 300ms; the
  // body then holds exactly the 65535 bytes the window allows.
  client.pump_until([] { return false; }, 300ms);
  EXPECT_LE(counter->pulls.load(), 3);
  EXPECT_EQ(client.streams[id].body().size(), 65535u);

  // consume reopens the window by 65535, so more data flows and a few more pulls are allowed, up
  // to 6 in all.
  client.consume(id, 65535);
  client.pump_until([] { return false; }, 200ms);
  EXPECT_GT(client.streams[id].body().size(), 65535u);
  EXPECT_LE(counter->pulls.load(), 6);
  client.close();
  EXPECT_TRUE(eventually([&] { return counter->live.load() == 0; }));
}

// Only the /bug stream is reset with INTERNAL_ERROR; /fine, submitted alongside it on the same
// connection, is served normally.
TEST(Http2Session, HandlerThatThrowsResetsItsStream) {
  TestServer server([](Request& request) -> asio::awaitable<Response> {
    if (request.path() == "/bug") throw std::runtime_error("bug");
    co_return Response::whole(200, "text/plain", "fine");
  });
  Http2Client client(server.port());
  auto bug = client.submit("GET", "/bug");
  auto fine = client.submit("GET", "/fine");
  ASSERT_TRUE(client.pump_until([&] { return client.streams[bug].closed && client.streams[fine].closed; }));
  EXPECT_EQ(client.streams[bug].error_code, static_cast<std::uint32_t>(NGHTTP2_INTERNAL_ERROR));
  EXPECT_EQ(client.streams[fine].body(), "fine");
}

}  // namespace
}  // namespace quorvane::http
