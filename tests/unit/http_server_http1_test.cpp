// HTTP/1.1 connections over real loopback sockets: keep-alive, pipelining, request bodies in
// either framing, chunked replies as they are produced, cut-off replies, and release of a reply's
// body source when the client goes away.

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>

#include "http_server_test_support.hpp"
#include "platform/http/server/body_collector.hpp"

namespace quorvane::http {
namespace {

using namespace testing;

// Answers "<method> <target> <body>" with a few reply headers to check.
Handler echo_handler() {
  return [](Request& request) -> asio::awaitable<Response> {
    // The 1 << 30 cap (1 GiB) is far above any body these tests send, and when collect_body yields
    // no body the reply says "<broken>", so a framing fault shows up in the text the tests
    // compare.
    auto body = co_await collect_body(request, 1 << 30);
    std::string text = request.method() + " " + request.target() + " " + (body ? *body : "<broken>");
    Response response = Response::whole(200, "text/plain", std::move(text));
    // x-first carries the first x-test value and x-count how many x-test headers arrived, so a
    // test can see that repeated headers stay separate and that names match without regard to
    // case.
    response.headers.add("x-first", std::string(request.headers().get("x-test").value_or("")));
    response.headers.add("x-count", std::to_string(request.headers().get_all("x-test").size()));
    co_return response;
  };
}

// One client socket carries four exchanges in turn: a bare GET, a Content-Length body, a chunked
// body and two pipelined GETs. Each reply must end exactly where its framing says, or the next
// read on the same socket would misparse.
TEST(Http1Session, ServesSeveralRequestsOnOneKeptAliveConnection) {
  TestServer server(echo_handler());
  Http1Client client(server.port());

  client.send("GET /first?q=1 HTTP/1.1\r\nHost: t\r\nX-Test: a\r\nx-test: b\r\n\r\n");
  auto first = client.read_reply();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->result_int(), 200);
  EXPECT_EQ(first->body(), "GET /first?q=1 ");
  EXPECT_EQ((*first)["x-first"], "a");
  EXPECT_EQ((*first)["x-count"], "2");
  // 15 is the length of "GET /first?q=1 ": 3 for the method, 10 for the target and two spaces,
  // with an empty body after the last one.
  EXPECT_EQ((*first)["content-length"], "15");
  EXPECT_FALSE((*first)["date"].empty());
  EXPECT_TRUE(first->keep_alive());

  client.send("POST /sized HTTP/1.1\r\nHost: t\r\nContent-Length: 5\r\n\r\nhello");
  auto second = client.read_reply();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->body(), "POST /sized hello");

  // Chunk sizes 3 and 2 carry "abc" and "de"; the zero-size chunk and the blank line after it end
  // the body.
  client.send("PUT /chunked HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n");
  auto third = client.read_reply();
  ASSERT_TRUE(third);
  EXPECT_EQ(third->body(), "PUT /chunked abcde");

  // Two requests in one write are answered in order.
  client.send("GET /p1 HTTP/1.1\r\nHost: t\r\n\r\nGET /p2 HTTP/1.1\r\nHost: t\r\n\r\n");
  auto p1 = client.read_reply();
  auto p2 = client.read_reply();
  ASSERT_TRUE(p1 && p2);
  EXPECT_EQ(p1->body(), "GET /p1 ");
  EXPECT_EQ(p2->body(), "GET /p2 ");
}

// The handler never reads the 10-byte body, yet the next request must still parse, so the server
// has to drain the unread bytes before it reads another request line. Both requests are sent
// before either reply is read.
TEST(Http1Session, UnreadRequestBodyIsSkippedSoTheConnectionGoesOn) {
  TestServer server([](Request&) -> asio::awaitable<Response> { co_return Response::whole(200, "text/plain", "ok"); });
  Http1Client client(server.port());
  client.send("POST /a HTTP/1.1\r\nHost: t\r\nContent-Length: 10\r\n\r\n0123456789");
  client.send("GET /b HTTP/1.1\r\nHost: t\r\n\r\n");
  auto a = client.read_reply();
  auto b = client.read_reply();
  ASSERT_TRUE(a && b);
  // A body of "ok" for the second reply shows that the GET was read as a request of its own.
  EXPECT_EQ(b->body(), "ok");
}

// read_to_end reads until the server closes, and an eof error there means the close was orderly.
// Both the explicit close header and a plain HTTP/1.0 request must end the connection after one
// reply.
TEST(Http1Session, ConnectionCloseAndHttp10EndTheConnectionAfterTheReply) {
  TestServer server(echo_handler());
  {
    Http1Client client(server.port());
    client.send("GET /x HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n");
    std::string all = client.read_to_end();
    // Reply header names are written in lower case, so the search uses "connection: close".
    EXPECT_NE(all.find("connection: close\r\n"), std::string::npos);
    EXPECT_TRUE(all.ends_with("GET /x "));
    EXPECT_EQ(client.last_error(), asio::error::eof);
  }
  {
    Http1Client client(server.port());
    client.send("GET /y HTTP/1.0\r\n\r\n");
    std::string all = client.read_to_end();
    // A 1.0 request gets a 1.0 status line back.
    EXPECT_TRUE(all.starts_with("HTTP/1.0 200 OK\r\n"));
    EXPECT_TRUE(all.ends_with("GET /y "));
    EXPECT_EQ(client.last_error(), asio::error::eof);
  }
}

TEST(Http1Session, HeadRequestGetsTheLengthButNoBody) {
  TestServer server(echo_handler());
  Http1Client client(server.port());
  client.send("HEAD /h HTTP/1.1\r\nHost: t\r\n\r\n");
  // 8 is the length of "HEAD /h ", the text the handler built; the server sends that length but
  // none of those bytes, and the follow-up GET shows that no stray bytes were left on the
  // connection.
  auto reply = client.read_reply(/*head_request=*/true);
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["content-length"], "8");
  EXPECT_TRUE(reply->body().empty());
  client.send("GET /after HTTP/1.1\r\nHost: t\r\n\r\n");
  auto after = client.read_reply();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->body(), "GET /after ");
}

TEST(Http1Session, ClientExpectingContinueIsToldToGoOnWhenTheBodyIsRead) {
  TestServer server(echo_handler());
  Http1Client client(server.port());
  // Only the head goes out at first; the body is sent after the interim 100 reply, which the test
  // expects once the handler starts collecting the body.
  client.send("POST /e HTTP/1.1\r\nHost: t\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n");
  // read_until stops at the first blank line, which ends the interim reply's empty head.
  EXPECT_NE(client.read_until("\r\n\r\n").find("HTTP/1.1 100 Continue\r\n\r\n"), std::string::npos);
  client.send("abc");
  std::string all = client.read_until("POST /e abc");
  EXPECT_NE(all.find("POST /e abc"), std::string::npos);
}

TEST(Http1Session, StreamedReplyIsSentChunkByChunkAsProduced) {
  auto feed = std::make_shared<Feed>();
  TestServer server(fed_stream_handler(feed));
  Http1Client client(server.port());
  client.send("GET /events HTTP/1.1\r\nHost: t\r\n\r\n");

  // The head arrives before the body has produced anything.
  std::string seen = client.read_until("\r\n\r\n");
  // No length is known ahead, so the head announces chunked framing.
  EXPECT_NE(seen.find("transfer-encoding: chunked\r\n"), std::string::npos);
  EXPECT_NE(seen.find("content-type: text/event-stream\r\n"), std::string::npos);

  feed->push("data: one\n\n");
  seen = client.read_until("data: one\n\n\r\n");
  // b is hex for 11, the length of "data: one\n\n"; finding it right after the head's blank line
  // shows it is the first chunk and was sent while the source was still open.
  EXPECT_NE(seen.find("\r\n\r\nb\r\ndata: one\n\n\r\n"), std::string::npos);
  // The source must stay alive while the reply is still open.
  EXPECT_FALSE(feed->destroyed());

  feed->push("data: two\n\n");
  seen = client.read_until("b\r\ndata: two\n\n\r\n");
  EXPECT_NE(seen.find("data: two"), std::string::npos);

  feed->end();
  seen = client.read_until("0\r\n\r\n");
  // Only after end() does the zero-size final chunk follow.
  EXPECT_TRUE(seen.ends_with("\r\n0\r\n\r\n"));
  // The release may come after the final chunk reaches the client, so it is polled rather than
  // checked at once.
  EXPECT_TRUE(eventually([&] { return feed->destroyed(); }));
}

// Pieces that are ready together go out together, each still framed as its own chunk, and the
// final chunk follows only a body that ended.
TEST(Http1Session, PiecesAtHandKeepTheirFramingAndABreakStillCutsTheReply) {
  // Each case gives the pieces the source holds, whether it breaks after them instead of ending,
  // and the exact bytes expected after the head. 12c is hex for 300; an empty source that ends
  // still sends the final chunk, and one that breaks sends neither chunks nor a final chunk.
  struct Case {
    std::vector<std::string> pieces;
    bool fail_at_end;
    std::string body;
  };
  const std::vector<Case> cases{
      {{}, false, "0\r\n\r\n"},
      {{"data: a\n\n"}, false, "9\r\ndata: a\n\n\r\n0\r\n\r\n"},
      {{"one", std::string(300, 'x'), "two"}, false, "3\r\none\r\n12c\r\n" + std::string(300, 'x') + "\r\n3\r\ntwo\r\n0\r\n\r\n"},
      {{}, true, ""},
      {{"one", "two"}, true, "3\r\none\r\n3\r\ntwo\r\n"},
  };
  for (const auto& c : cases) {
    // A fresh server for each case; capturing c by reference holds because both c and the server
    // live until the end of the same iteration.
    TestServer server([&c](Request&) -> asio::awaitable<Response> {
      co_return Response::streamed(200, std::make_unique<AtHandSource>(c.pieces, c.fail_at_end));
    });
    Http1Client client(server.port());
    // Connection: close lets read_to_end stop at the server's close, so the eof check covers ended
    // and broken bodies alike.
    client.send("GET /events HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n");
    const std::string raw = client.read_to_end();
    const auto head_end = raw.find("\r\n\r\n");
    ASSERT_NE(head_end, std::string::npos) << raw;
    EXPECT_NE(raw.find("transfer-encoding: chunked\r\n"), std::string::npos);
    // Adding 4 skips the blank line that ends the head.
    EXPECT_EQ(raw.substr(head_end + 4), c.body) << c.pieces.size() << " pieces, fail " << c.fail_at_end;
    EXPECT_EQ(client.last_error(), asio::error::eof);
  }
}

// A source that fails after one chunk must leave the reply without its final chunk so the client
// can tell it was cut. The source is checked without polling, so it must already be released by
// the time the client sees eof.
TEST(Http1Session, FailingBodySourceCutsTheReplyWithoutTheFinalChunk) {
  auto feed = std::make_shared<Feed>();
  TestServer server(fed_stream_handler(feed));
  Http1Client client(server.port());
  client.send("GET /events HTTP/1.1\r\nHost: t\r\n\r\n");
  feed->push("partial");
  client.read_until("partial\r\n");
  feed->fail();
  std::string rest = client.read_to_end();
  EXPECT_EQ(rest.find("0\r\n\r\n"), std::string::npos);
  EXPECT_EQ(client.last_error(), asio::error::eof);
  EXPECT_TRUE(feed->destroyed());
}

// The head is already on the wire when the source fails, so the status can no longer change;
// closing without the final chunk is the only signal left.
TEST(Http1Session, BodyBreakingBeforeItsFirstChunkLeavesTheHeadAndACutReply) {
  auto feed = std::make_shared<Feed>();
  TestServer server(fed_stream_handler(feed));
  Http1Client client(server.port());
  client.send("GET /events HTTP/1.1\r\nHost: t\r\n\r\n");
  client.read_until("\r\n\r\n");
  feed->fail();
  EXPECT_EQ(client.read_to_end().find("0\r\n\r\n"), std::string::npos);
  EXPECT_EQ(client.last_error(), asio::error::eof);
}

TEST(Http1Session, ClientLeavingMidStreamReleasesTheWaitingBodySource) {
  auto feed = std::make_shared<Feed>();
  TestServer server(fed_stream_handler(feed));
  Http1Client client(server.port());
  client.send("GET /events HTTP/1.1\r\nHost: t\r\n\r\n");
  feed->push("first");
  client.read_until("first\r\n");
  // The source now waits for a chunk that never comes; the hang-up alone must release it.
  client.close();
  EXPECT_TRUE(eventually([&] { return feed->destroyed(); }));
}

// The endless source counts its pulls. With nobody reading, the server's writes stall once the
// socket buffers fill, and the pulls must stop there.
TEST(Http1Session, BodySourceIsPulledOnlyAsFastAsTheClientReads) {
  auto counter = std::make_shared<PullCounter>();
  TestServer server([counter](Request&) -> asio::awaitable<Response> {
    co_return Response::streamed(200, std::make_unique<EndlessSource>(counter));
  });
  Http1Client client(server.port());
  client.send("GET /endless HTTP/1.1\r\nHost: t\r\n\r\n");
  ASSERT_TRUE(eventually([&] { return counter->pulls.load() > 0; }));
  // The kernel's socket buffers fill at their own pace (slowly on a loaded machine): wait until
  // the pulls stop, then check that they stopped where the buffers are full.
  long pulled = -1;
  // Sample every 200ms, up to 50 times (10 seconds), until two samples agree.
  for (int i = 0; i < 50 && counter->pulls.load() != pulled; ++i) {
    pulled = counter->pulls.load();
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_EQ(counter->pulls.load(), pulled) << "the source kept being pulled while nobody read";
  // Socket buffers hold a few MiB at most; an unthrottled pull would be far past this.
  EXPECT_LT(pulled, 512);
  client.close();
  // live falls to 0 once every source is destroyed, which the client's close alone must bring
  // about.
  EXPECT_TRUE(eventually([&] { return counter->live.load() == 0; }));
}

// The throw ends the handler before any reply, and the connection is closed with no bytes at all;
// the co_return after it only makes the lambda a coroutine.
TEST(Http1Session, HandlerThatThrowsEndsTheConnectionQuietly) {
  TestServer server([](Request&) -> asio::awaitable<Response> {
    throw std::runtime_error("bug");
    co_return Response::empty(200);
  });
  Http1Client client(server.port());
  client.send("GET / HTTP/1.1\r\nHost: t\r\n\r\n");
  EXPECT_EQ(client.read_to_end(), "");
  EXPECT_EQ(client.last_error(), asio::error::eof);
}

}  // namespace
}  // namespace quorvane::http
