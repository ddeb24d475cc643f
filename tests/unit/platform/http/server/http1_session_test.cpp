// HTTP/1.1 connections over real loopback sockets: keep-alive, pipelining, request bodies in
// either framing, chunked replies as they are produced, cut-off replies, cancellation of the
// handler when the client goes away, requests whose framing or size is refused, and request
// targets in absolute form.

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <fmt/format.h>

#include <fstream>
#include <sstream>

#include "support/process_figures.hpp"
#include "support/server_harness.hpp"
#include "platform/http/service/body_collector.hpp"
#include "platform/http/limits.hpp"
#include "platform/http/server/request_target.hpp"
#include "platform/http/service/router.hpp"

namespace quorvane::http {
namespace {

using namespace testing;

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
  EXPECT_EQ((*first)["content-length"], "15");
  EXPECT_FALSE((*first)["date"].empty());
  EXPECT_TRUE(first->keep_alive());

  client.send("POST /sized HTTP/1.1\r\nHost: t\r\nContent-Length: 5\r\n\r\nhello");
  auto second = client.read_reply();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->body(), "POST /sized hello");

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

TEST(Http1Session, UnreadRequestBodyIsSkippedSoTheConnectionGoesOn) {
  TestServer server([](Request&) -> asio::awaitable<Response> { co_return Response::whole(200, "text/plain", "ok"); });
  Http1Client client(server.port());
  client.send("POST /a HTTP/1.1\r\nHost: t\r\nContent-Length: 10\r\n\r\n0123456789");
  client.send("GET /b HTTP/1.1\r\nHost: t\r\n\r\n");
  auto a = client.read_reply();
  auto b = client.read_reply();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(b->body(), "ok");
}

TEST(Http1Session, ConnectionCloseAndHttp10EndTheConnectionAfterTheReply) {
  TestServer server(echo_handler());
  {
    Http1Client client(server.port());
    client.send("GET /x HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n");
    std::string all = client.read_to_end();
    EXPECT_NE(all.find("connection: close\r\n"), std::string::npos);
    EXPECT_TRUE(all.ends_with("GET /x "));
    EXPECT_EQ(client.last_error(), asio::error::eof);
  }
  {
    Http1Client client(server.port());
    client.send("GET /y HTTP/1.0\r\n\r\n");
    std::string all = client.read_to_end();
    EXPECT_TRUE(all.starts_with("HTTP/1.0 200 OK\r\n"));
    EXPECT_TRUE(all.ends_with("GET /y "));
    EXPECT_EQ(client.last_error(), asio::error::eof);
  }
}

TEST(Http1Session, HeadRequestGetsTheLengthButNoBody) {
  TestServer server(echo_handler());
  Http1Client client(server.port());
  client.send("HEAD /h HTTP/1.1\r\nHost: t\r\n\r\n");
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
  client.send("POST /e HTTP/1.1\r\nHost: t\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n");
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
  EXPECT_NE(seen.find("transfer-encoding: chunked\r\n"), std::string::npos);
  EXPECT_NE(seen.find("content-type: text/event-stream\r\n"), std::string::npos);

  feed->push("data: one\n\n");
  seen = client.read_until("data: one\n\n\r\n");
  EXPECT_NE(seen.find("\r\n\r\nb\r\ndata: one\n\n\r\n"), std::string::npos);
  EXPECT_FALSE(feed->destroyed());

  feed->push("data: two\n\n");
  seen = client.read_until("b\r\ndata: two\n\n\r\n");
  EXPECT_NE(seen.find("data: two"), std::string::npos);

  feed->end();
  seen = client.read_until("0\r\n\r\n");
  EXPECT_TRUE(seen.ends_with("\r\n0\r\n\r\n"));
  EXPECT_TRUE(feed->wait_destroyed());
}

// Pieces that are ready together go out together, each still framed as its own chunk, and the
// final chunk follows only a body that ended.
TEST(Http1Session, PiecesAtHandKeepTheirFramingAndABreakStillCutsTheReply) {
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
    TestServer server([&c](Request&) -> asio::awaitable<Response> {
      co_return Response::streamed(200, std::make_unique<AtHandSource>(c.pieces, c.fail_at_end));
    });
    Http1Client client(server.port());
    client.send("GET /events HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n");
    const std::string raw = client.read_to_end();
    const auto head_end = raw.find("\r\n\r\n");
    ASSERT_NE(head_end, std::string::npos) << raw;
    EXPECT_NE(raw.find("transfer-encoding: chunked\r\n"), std::string::npos);
    EXPECT_EQ(raw.substr(head_end + 4), c.body) << c.pieces.size() << " pieces, fail " << c.fail_at_end;
    EXPECT_EQ(client.last_error(), asio::error::eof);
  }
}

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

TEST(Http1Session, BodySourceIsPulledOnlyAsFastAsTheClientReads) {
  auto counter = std::make_shared<PullCounter>();
  TestServer server([counter](Request&) -> asio::awaitable<Response> {
    co_return Response::streamed(200, std::make_unique<EndlessSource>(counter));
  });
  Http1Client client(server.port());
  client.send("GET /endless HTTP/1.1\r\nHost: t\r\n\r\n");
  ASSERT_TRUE(counter->pulls.wait_until([](long pulls) { return pulls > 0; }));
  // The kernel's socket buffers fill at their own pace (slowly on a loaded machine): wait until
  // the pulls stop, then check that they stopped where the buffers are full.
  long pulled = -1;
  for (int i = 0; i < 50 && counter->pulls.load() != pulled; ++i) {
    pulled = counter->pulls.load();
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_EQ(counter->pulls.load(), pulled) << "the source kept being pulled while nobody read";
  // Socket buffers hold a few MiB at most; an unthrottled pull would be far past this.
  EXPECT_LT(pulled, 512);
  client.close();
  EXPECT_TRUE(counter->live.wait_for(0));
}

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

// Holds each request to "/hold" on a wait that only release() or a cancellation of the handler
// ends, and counts the waits begun and those ended by a terminal cancellation. A cancelled wait
// still answers (500), which must never reach the client. Other paths are echoed.
class Hold : public std::enable_shared_from_this<Hold> {
 public:
  using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

  Handler handler() {
    return [self = shared_from_this()](Request& request) -> asio::awaitable<Response> {
      auto body = co_await collect_body(request, 1 << 20);
      const std::string text = request.method() + " " + request.target() + " " + (body ? *body : "<broken>");
      if (request.path() != "/hold") co_return Response::whole(200, "text/plain", text);
      auto channel = std::make_shared<Channel>(co_await asio::this_coro::executor, 1);
      self->add(channel);
      ++self->waiting;
      auto [ec] = co_await channel->async_receive(asio::as_tuple(asio::use_awaitable));
      self->remove(channel);
      auto state = co_await asio::this_coro::cancellation_state;
      if (ec && (state.cancelled() & asio::cancellation_type::terminal) != asio::cancellation_type::none) {
        ++self->cancelled;
        co_return Response::whole(500, "text/plain", "cancelled");
      }
      co_return Response::whole(200, "text/plain", "released " + text);
    };
  }
  // Ends every wait under way with its reply.
  void release() {
    std::lock_guard lock(mutex_);
    for (auto& channel : channels_) EXPECT_TRUE(channel->try_send(boost::system::error_code{}));
  }

  Watched<int> waiting{0};
  Watched<int> cancelled{0};

 private:
  void add(const std::shared_ptr<Channel>& channel) {
    std::lock_guard lock(mutex_);
    channels_.push_back(channel);
  }
  void remove(const std::shared_ptr<Channel>& channel) {
    std::lock_guard lock(mutex_);
    std::erase(channels_, channel);
  }
  std::mutex mutex_;
  std::vector<std::shared_ptr<Channel>> channels_;
};

enum class Leave { Close, Reset, ShutDownSending };

// A blocking client that can leave in each of the ways a client leaves, and whose connection can
// be looked up in the kernel's table.
class LeavingClient {
 public:
  explicit LeavingClient(std::uint16_t port) : socket_(context_) {
    socket_.connect({asio::ip::make_address("127.0.0.1"), port});
    timeval timeout{5, 0};
    setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }
  void send(std::string_view bytes) { asio::write(socket_, asio::buffer(bytes)); }
  // For a server that may stop reading before all is sent.
  void send_what_is_taken(std::string_view bytes) {
    boost::system::error_code ignored;
    asio::write(socket_, asio::buffer(bytes), ignored);
  }
  void leave(Leave how) {
    boost::system::error_code ignored;
    switch (how) {
      case Leave::Close:
        socket_.close(ignored);
        break;
      case Leave::Reset:
        socket_.set_option(asio::socket_base::linger(true, 0), ignored);
        socket_.close(ignored);
        break;
      case Leave::ShutDownSending:
        socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
        break;
    }
  }
  std::optional<Http1Client::Reply> read_reply() {
    boost::beast::http::response_parser<boost::beast::http::string_body> parser;
    boost::system::error_code ec;
    boost::beast::http::read(socket_, buffer_, parser, ec);
    if (ec) return std::nullopt;
    return parser.release();
  }
  // Everything until the server closes; `error` tells how the reading ended.
  std::string read_to_end(boost::system::error_code& error) {
    std::string all(static_cast<const char*>(buffer_.data().data()), buffer_.size());
    std::array<char, 4096> piece;
    for (;;) {
      std::size_t n = socket_.read_some(asio::buffer(piece), error);
      if (error) return all;
      all.append(piece.data(), n);
    }
  }
  // Bytes the server has not yet taken from its end of this connection, from /proc/net/tcp.
  std::optional<long> unread_by_server() const {
    const auto local = socket_.local_endpoint().port();
    const auto remote = socket_.remote_endpoint().port();
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
      std::istringstream fields(line);
      std::string slot, server_end, client_end, state, queues;
      fields >> slot >> server_end >> client_end >> state >> queues;
      if (server_end != fmt::format("0100007F:{:04X}", remote) || client_end != fmt::format("0100007F:{:04X}", local))
        continue;
      return std::stol(queues.substr(queues.find(':') + 1), nullptr, 16);
    }
    return std::nullopt;
  }

 private:
  asio::io_context context_;
  asio::ip::tcp::socket socket_;
  boost::beast::flat_buffer buffer_;
};

// However the client leaves once its request is in, and whatever framing the request had, the
// handler waiting on its behalf is cancelled at once and nothing is written to the connection.
TEST(Http1Session, ClientLeavingWhileItsRequestIsServedCancelsTheHandler) {
  const std::vector<std::pair<std::string, std::string>> requests{
      {"no body", "GET /hold HTTP/1.1\r\nHost: t\r\n\r\n"},
      {"sized body", "POST /hold HTTP/1.1\r\nHost: t\r\nContent-Length: 5\r\n\r\nhello"},
      {"chunked body", "POST /hold HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n"},
      {"HTTP/1.0", "GET /hold HTTP/1.0\r\n\r\n"},
      {"next request sent ahead", "GET /hold HTTP/1.1\r\nHost: t\r\n\r\nGET /next HTTP/1.1\r\nHost: t\r\n\r\n"},
  };
  const std::vector<std::pair<Leave, std::string>> leaves{
      {Leave::Close, "close"}, {Leave::Reset, "reset"}, {Leave::ShutDownSending, "shutdown of its sending side"}};
  auto hold = std::make_shared<Hold>();
  TestServer server(hold->handler());
  int served = 0;
  for (const auto& [request_name, request] : requests) {
    for (const auto& [leave, leave_name] : leaves) {
      SCOPED_TRACE(request_name + ", " + leave_name);
      ++served;
      LeavingClient client(server.port());
      client.send(request);
      ASSERT_TRUE(hold->waiting.wait_for(served));
      client.leave(leave);
      EXPECT_TRUE(hold->cancelled.wait_for(served));
      if (leave == Leave::ShutDownSending) {
        boost::system::error_code error;
        EXPECT_EQ(client.read_to_end(error), "");
        EXPECT_EQ(error, asio::error::eof);
      }
    }
  }
  LeavingClient after(server.port());
  after.send("GET /after HTTP/1.1\r\nHost: t\r\n\r\n");
  auto reply = after.read_reply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body(), "GET /after ");
}

// Watching for the client to leave reads what it sends meanwhile; those bytes are the requests
// that follow, answered in order once the current reply is done, whether that reply is whole or
// streamed, and also when they are more than the watch keeps.
TEST(Http1Session, RequestsSentWhileOneIsServedAreAnsweredAfterIt) {
  auto hold = std::make_shared<Hold>();
  auto feed = std::make_shared<Feed>();
  Handler hold_handler = hold->handler();
  Handler stream_handler = fed_stream_handler(feed);
  TestServer server([&](Request& request) { return request.path() == "/events" ? stream_handler(request) : hold_handler(request); });
  const std::string ahead = "GET /p2 HTTP/1.1\r\nHost: t\r\n\r\nPOST /p3 HTTP/1.1\r\nHost: t\r\nContent-Length: 3\r\n\r\nabc";
  {
    LeavingClient client(server.port());
    client.send("GET /hold HTTP/1.1\r\nHost: t\r\n\r\n");
    ASSERT_TRUE(hold->waiting.wait_for(1));
    client.send(ahead);
    ASSERT_TRUE(eventually([&] { return client.unread_by_server() == 0; }));
    hold->release();
    auto first = client.read_reply();
    auto second = client.read_reply();
    auto third = client.read_reply();
    ASSERT_TRUE(first && second && third);
    EXPECT_EQ(first->body(), "released GET /hold ");
    EXPECT_EQ(second->body(), "GET /p2 ");
    EXPECT_EQ(third->body(), "POST /p3 abc");
  }
  {
    LeavingClient client(server.port());
    client.send("GET /events HTTP/1.1\r\nHost: t\r\n\r\n");
    feed->push("one");
    client.send(ahead);
    ASSERT_TRUE(eventually([&] { return client.unread_by_server() == 0; }));
    feed->push("two");
    feed->end();
    auto streamed = client.read_reply();
    auto second = client.read_reply();
    auto third = client.read_reply();
    ASSERT_TRUE(streamed && second && third);
    EXPECT_EQ(streamed->body(), "onetwo");
    EXPECT_EQ(second->body(), "GET /p2 ");
    EXPECT_EQ(third->body(), "POST /p3 abc");
  }
  {
    LeavingClient client(server.port());
    client.send("GET /hold HTTP/1.1\r\nHost: t\r\n\r\n");
    ASSERT_TRUE(hold->waiting.wait_for(2));
    constexpr int kAhead = 3000;  // about 90 KiB of requests, more than is read ahead
    std::string many;
    for (int i = 0; i < kAhead; ++i) many += fmt::format("GET /n{} HTTP/1.1\r\nHost: t\r\n\r\n", i);
    client.send(many);
    hold->release();
    auto first = client.read_reply();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->body(), "released GET /hold ");
    for (int i = 0; i < kAhead; ++i) {
      auto reply = client.read_reply();
      ASSERT_TRUE(reply) << i;
      ASSERT_EQ(reply->body(), fmt::format("GET /n{} ", i));
    }
  }
  EXPECT_EQ(hold->cancelled.load(), 0);
}

std::string repeated(std::string_view bytes, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += bytes;
  return all;
}

// Empty lines before a request line are no request: skipped at the start of the connection,
// after a reply, and while a request is served, however they are split across reads.
TEST(Http1Session, EmptyLinesBeforeARequestAreSkippedOnAKeptConnection) {
  auto hold = std::make_shared<Hold>();
  TestServer server(hold->handler());
  LeavingClient client(server.port());
  const auto taken = [&] { return eventually([&] { return client.unread_by_server() == 0; }); };
  // The body of the next reply, once `bytes` are sent (nothing sent when empty).
  const auto answer_to = [&](std::string_view bytes) {
    if (!bytes.empty()) client.send(std::string(bytes));
    auto reply = client.read_reply();
    return reply ? reply->body() : std::string("(no reply)");
  };
  EXPECT_EQ(answer_to("\r\nGET /a HTTP/1.1\r\nHost: t\r\n\r\n\r\n"), "GET /a ");
  client.send("\r");
  ASSERT_TRUE(taken());
  client.send("\n");
  ASSERT_TRUE(taken());
  EXPECT_EQ(answer_to("\nGET /b HTTP/1.1\r\nHost: t\r\n\r\n"), "GET /b ");
  client.send("GET /hold HTTP/1.1\r\nHost: t\r\n\r\n");
  ASSERT_TRUE(hold->waiting.wait_for(1));
  client.send("\r\n");
  ASSERT_TRUE(taken());
  hold->release();
  EXPECT_EQ(answer_to(""), "released GET /hold ");
  EXPECT_EQ(answer_to("POST /c HTTP/1.1\r\nHost: t\r\nContent-Length: 2\r\n\r\nhi\r\n"), "POST /c hi");
  EXPECT_EQ(answer_to("GET /d HTTP/1.1\r\nHost: t\r\n\r\n"), "GET /d ");
  client.leave(Leave::ShutDownSending);
  boost::system::error_code error;
  EXPECT_EQ(client.read_to_end(error), "");
  EXPECT_EQ(error, asio::error::eof);
  EXPECT_EQ(hold->cancelled.load(), 0);
}

// A client that sends its requests and then ends its stream (as `printf ... | nc -N` does) gets
// every request that arrived whole answered, in order, before the close; one cut short by the end
// of the stream is not served. Nothing of the connection is left behind.
TEST(Http1Session, RequestsBeforeTheClientsEndOfStreamAreAllAnswered) {
  struct Case {
    std::string name;
    std::string sent;
    std::vector<std::string> answered;  // bodies, in order
    std::string after;  // what follows the replies: a refusal's text, or nothing
  };
  const std::string get = "GET /p HTTP/1.1\r\nHost: t\r\n\r\n";
  const std::vector<Case> cases{
      {"one", get, {"GET /p "}, ""},
      {"two", get + "GET /q HTTP/1.1\r\nHost: t\r\n\r\n", {"GET /p ", "GET /q "}, ""},
      {"four, with bodies of both framings",
       get + "POST /s HTTP/1.1\r\nHost: t\r\nContent-Length: 3\r\n\r\nabc" +
           "POST /c HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nde\r\n0\r\n\r\n" + get,
       {"GET /p ", "POST /s abc", "POST /c de", "GET /p "},
       ""},
      {"the last cut in its head", get + "GET /q HTTP/1.1\r\nHo", {"GET /p "}, ""},
      {"the last cut in its body", get + "POST /s HTTP/1.1\r\nHost: t\r\nContent-Length: 9\r\n\r\nabc",
       {"GET /p ", "POST /s <broken>"}, ""},
      {"the last asking to close", get + "GET /q HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n" + get,
       {"GET /p ", "GET /q "}, ""},
      {"the last malformed", get + "GET /q\r\n\r\n", {"GET /p "}, "Malformed request head"},
      {"empty lines before the first", "\r\n\n" + get, {"GET /p "}, ""},
      {"an empty line between two", get + "\r\nGET /q HTTP/1.1\r\nHost: t\r\n\r\n", {"GET /p ", "GET /q "}, ""},
      {"an empty line after a body", "POST /s HTTP/1.1\r\nHost: t\r\nContent-Length: 3\r\n\r\nabc\r\n" + get,
       {"POST /s abc", "GET /p "}, ""},
      {"an empty line after the last", get + "\r\n", {"GET /p "}, ""},
      {"a bare LF after the last", get + "\n", {"GET /p "}, ""},
      {"a CR alone after the last", get + "\r", {"GET /p "}, ""},
      {"as many empty lines as are skipped", get + std::string(limits::http1::kEmptyLinesBeforeRequest, '\n') + get,
       {"GET /p ", "GET /p "}, ""},
      {"one empty line more than is skipped", get + repeated("\r\n", limits::http1::kEmptyLinesBeforeRequest + 1) + get,
       {"GET /p "}, "Malformed request head"},
  };
  auto hold = std::make_shared<Hold>();
  TestServer server(hold->handler());
  const std::size_t idle = quorvane::testing::open_descriptors(::getpid());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      LeavingClient client(server.port());
      client.send(c.sent);
      client.leave(Leave::ShutDownSending);
      for (const auto& body : c.answered) {
        auto reply = client.read_reply();
        ASSERT_TRUE(reply) << "no reply with " << body;
        EXPECT_EQ(reply->body(), body);
      }
      boost::system::error_code error;
      const std::string rest = client.read_to_end(error);
      EXPECT_TRUE(rest.ends_with(c.after)) << rest;
      if (c.after.empty()) {
        EXPECT_EQ(rest, "");
      }
      EXPECT_EQ(error, asio::error::eof) << error.message();
    }
    EXPECT_TRUE(eventually([&] { return quorvane::testing::open_descriptors(::getpid()) == idle; }))
        << quorvane::testing::open_descriptors(::getpid()) << " descriptors open, " << idle << " at idle";
  }
  // Sent while the first request is served, and ended there: the one that waits on a peer for its
  // reply counts as given up (as its client may well have), the requests after it are not served.
  {
    LeavingClient client(server.port());
    client.send("GET /hold HTTP/1.1\r\nHost: t\r\n\r\n");
    ASSERT_TRUE(hold->waiting.wait_for(1));
    client.send(get);
    client.leave(Leave::ShutDownSending);
    EXPECT_TRUE(hold->cancelled.wait_for(1));
    boost::system::error_code error;
    EXPECT_EQ(client.read_to_end(error), "");
  }
}

// A request whose body has no length the server can know (a transfer coding that does not end
// in chunked, any transfer coding on HTTP/1.0, two lengths, a length beside a coding), or whose
// head does not parse, is answered 400 and ends the connection, and whatever follows it is never
// read as a request.
TEST(Http1Session, RequestWhoseBodyLengthIsUnknowableIsRefusedAndEndsTheConnection) {
  struct Case {
    std::string framing;
    std::string refusal;  // empty: served
  };
  const std::string coding = "Transfer-Encoding must end in chunked, applied once";
  const std::string both = "Content-Length together with Transfer-Encoding";
  const std::string malformed = "Malformed request head";
  const std::vector<Case> cases{
      {"HTTP/1.1\r\nTransfer-Encoding: identity\r\n", coding},
      {"HTTP/1.1\r\nTransfer-Encoding: gzip\r\n", coding},
      {"HTTP/1.1\r\nTransfer-Encoding: chunked, gzip\r\n", coding},
      {"HTTP/1.1\r\nTransfer-Encoding: chunked, identity\r\n", coding},
      {"HTTP/1.1\r\nTransfer-Encoding: chunked, chunked\r\n", coding},
      {"HTTP/1.1\r\nTransfer-Encoding:\r\n", coding},
      {"HTTP/1.1\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: identity\r\n", coding},
      {"HTTP/1.1\r\nTransfer-Encoding: identity\r\nContent-Length: 13\r\n", both},
      {"HTTP/1.1\r\nContent-Length: 13\r\nTransfer-Encoding: identity\r\n", both},
      {"HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 13\r\n", both},
      {"HTTP/1.1\r\nContent-Length: 13\r\nTransfer-Encoding: chunked\r\n", both},
      {"HTTP/1.1\r\nContent-Length: 13\r\nContent-Length: 14\r\n", "Conflicting Content-Length values"},
      {"HTTP/1.1\r\nContent-Length: 13, 14\r\n", "Conflicting Content-Length values"},
      {"HTTP/1.1\r\nContent-Length: 13x\r\n", "Invalid Content-Length"},
      {"HTTP/1.0\r\nTransfer-Encoding: chunked\r\n", "Transfer-Encoding in an HTTP/1.0 request"},
      {"HTTP/1.0\r\nTransfer-Encoding: chunked\r\nContent-Length: 13\r\n", both},
      {"HTTP/1.1\r\nTransfer-Encoding: chunked\r\n", ""},
      {"HTTP/1.1\r\ntransfer-encoding: CHUNKED\r\n", ""},
      // The parser reads chunked with a parameter as chunked: the framing stays unambiguous.
      {"HTTP/1.1\r\nTransfer-Encoding: chunked;ext=1\r\n", ""},
      {"HTTP/1.1\r\nTransfer-Encoding: identity\r\nTransfer-Encoding: chunked\r\n", ""},
      // Heads that do not parse: where they end, and so what follows them, is no more certain.
      {"HTTP/1.1\r\nX-No-Colon\r\n", malformed},
      {"HTTP/1.1\r\nTransfer-Encoding : chunked\r\n", malformed},
      {"HTTP/1.1\r\nX-A: a\nTransfer-Encoding: chunked\r\n", malformed},
      {"HTTP/1.1\r\nX-A: a\rb\r\n", malformed},
      {"HTTP/9.9\r\n", malformed},
      {"HTTP/1.1 extra\r\n", malformed},
  };
  std::atomic<int> calls{0};
  TestServer server([&calls](Request& request) -> asio::awaitable<Response> {
    ++calls;
    co_return co_await echo_handler()(request);
  });
  // As a chunked body this is "GET /smuggled"; read as raw bytes it is a request of its own.
  const std::string body = "d\r\nGET /smuggled\r\n0\r\n\r\nGET /smuggled HTTP/1.1\r\nHost: t\r\n\r\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.framing);
    calls = 0;
    LeavingClient client(server.port());
    client.send("POST /first " + c.framing + "Host: t\r\n\r\n" + body);
    boost::system::error_code error;
    if (c.refusal.empty()) {
      auto first = client.read_reply();
      auto second = client.read_reply();
      ASSERT_TRUE(first && second);
      EXPECT_EQ(first->body(), "POST /first GET /smuggled");
      EXPECT_EQ(second->body(), "GET /smuggled ");
      EXPECT_EQ(calls.load(), 2);
      continue;
    }
    const std::string raw = client.read_to_end(error);
    EXPECT_TRUE(raw.starts_with("HTTP/1.1 400 Bad Request\r\n")) << raw;
    EXPECT_NE(raw.find("\r\nconnection: close\r\n"), std::string::npos) << raw;
    EXPECT_NE(raw.find("\r\ncontent-type: text/plain; charset=utf-8\r\n"), std::string::npos) << raw;
    EXPECT_TRUE(raw.ends_with("\r\n\r\n" + c.refusal)) << raw;
    EXPECT_EQ(calls.load(), 0);
    EXPECT_TRUE(error == asio::error::eof || error == asio::error::connection_reset) << error.message();
  }
}

// Bytes that are no request line at all are answered 400 too, in HTTP/1.1 since no version could
// be read, and the connection is closed; the client's own end of stream right after them changes
// nothing, and nothing of the connection is left behind.
TEST(Http1Session, HeadThatDoesNotParseIsAnswered400) {
  // The start of a TLS ClientHello: a handshake record, version 3.1, then the hello.
  const std::string client_hello("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11);
  const std::vector<std::pair<std::string, std::string>> cases{
      {"one word", "HELLO\r\n\r\n"},
      {"no version", "GET /\r\nHost: t\r\n\r\n"},
      {"a field without a request line", "Host: t\r\n\r\n"},
      {"a TLS handshake", client_hello + std::string(500, '\x2a')},
      {"a control character in the target", "GET /a\x01b HTTP/1.1\r\nHost: t\r\n\r\n"},
      {"more empty lines than are skipped", repeated("\r\n", limits::http1::kEmptyLinesBeforeRequest + 1)},
      {"an empty line, then one word", "\r\nHELLO\r\n\r\n"},
      {"a CR that starts no empty line", "\rGET / HTTP/1.1\r\nHost: t\r\n\r\n"},
  };
  std::atomic<int> calls{0};
  TestServer server([&calls](Request& request) -> asio::awaitable<Response> {
    ++calls;
    co_return co_await echo_handler()(request);
  });
  const std::size_t idle = quorvane::testing::open_descriptors(::getpid());
  for (const bool end_stream : {false, true}) {
    for (const auto& [name, bytes] : cases) {
      SCOPED_TRACE(name + (end_stream ? ", then the end of the stream" : ""));
      {
        LeavingClient client(server.port());
        client.send(bytes + "GET /after HTTP/1.1\r\nHost: t\r\n\r\n");
        if (end_stream) client.leave(Leave::ShutDownSending);
        boost::system::error_code error;
        const std::string raw = client.read_to_end(error);
        EXPECT_TRUE(raw.starts_with("HTTP/1.1 400 Bad Request\r\n")) << raw;
        EXPECT_NE(raw.find("\r\nconnection: close\r\n"), std::string::npos) << raw;
        EXPECT_NE(raw.find("\r\ncontent-type: text/plain; charset=utf-8\r\n"), std::string::npos) << raw;
        EXPECT_TRUE(raw.ends_with("\r\n\r\nMalformed request head")) << raw;
        EXPECT_TRUE(error == asio::error::eof || error == asio::error::connection_reset) << error.message();
      }
      EXPECT_TRUE(eventually([&] { return quorvane::testing::open_descriptors(::getpid()) == idle; }))
          << quorvane::testing::open_descriptors(::getpid()) << " descriptors open, " << idle << " at idle";
    }
  }
  EXPECT_EQ(calls.load(), 0);
}

// The head limit is on the whole head, request line to blank line: at the limit the request is
// served, one byte over it is answered 431 and the connection ends, however the excess is made.
TEST(Http1Session, HeadPastItsLimitIsAnswered431) {
  std::atomic<int> calls{0};
  TestServer server([&calls](Request& request) -> asio::awaitable<Response> {
    ++calls;
    co_return co_await echo_handler()(request);
  });
  // A head of exactly `size` bytes, its excess in one header field or in the target.
  auto head = [](std::size_t size, bool in_target) {
    const std::string start = "GET /x";
    const std::string rest = " HTTP/1.1\r\nHost: t\r\nX-Fill: \r\n\r\n";
    std::string fill(size - start.size() - rest.size(), 'f');
    if (in_target) return start + fill + rest;
    return start + " HTTP/1.1\r\nHost: t\r\nX-Fill: " + fill + "\r\n\r\n";
  };
  const std::size_t limit = limits::http1::kHeaderLimit;
  struct Case {
    std::size_t size;
    bool in_target;
    bool served;
  };
  const std::vector<Case> cases{{limit - 1, false, true}, {limit, false, true},     {limit + 1, false, false},
                                {limit, true, true},      {limit + 1, true, false}, {4 * limit, false, false},
                                {4 * limit, true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} bytes, in the {}", c.size, c.in_target ? "target" : "fields"));
    calls = 0;
    LeavingClient client(server.port());
    const std::string request = head(c.size, c.in_target);
    ASSERT_EQ(request.size(), c.size);
    client.send_what_is_taken(request + "GET /after HTTP/1.1\r\nHost: t\r\n\r\n");
    if (c.served) {
      auto first = client.read_reply();
      auto after = client.read_reply();
      ASSERT_TRUE(first && after);
      EXPECT_EQ(first->result_int(), 200);
      EXPECT_EQ(after->body(), "GET /after ");
      continue;
    }
    boost::system::error_code error;
    const std::string raw = client.read_to_end(error);
    EXPECT_TRUE(raw.starts_with("HTTP/1.1 431 Request Header Fields Too Large\r\n")) << raw.substr(0, 200);
    EXPECT_NE(raw.find("\r\nconnection: close\r\n"), std::string::npos);
    EXPECT_TRUE(raw.ends_with("\r\n\r\nRequest header fields too large")) << raw;
    EXPECT_EQ(calls.load(), 0);
  }
}

// A streamed reply to HTTP/1.0 has no framing: its end is the end of the connection. A body that
// breaks ends it with a reset, so the client can tell a cut reply from a whole one.
TEST(Http1Session, Http10StreamedReplyCutByItsSourceEndsInAReset) {
  for (const bool whole : {true, false}) {
    SCOPED_TRACE(whole ? "whole" : "cut");
    auto feed = std::make_shared<Feed>();
    TestServer server(fed_stream_handler(feed));
    LeavingClient client(server.port());
    client.send("GET /events HTTP/1.0\r\n\r\n");
    feed->push("data: one\n\n");
    if (whole) feed->end();
    else feed->fail();
    boost::system::error_code error;
    const std::string raw = client.read_to_end(error);
    EXPECT_TRUE(raw.starts_with("HTTP/1.0 200 OK\r\n")) << raw;
    EXPECT_EQ(raw.find("transfer-encoding"), std::string::npos);
    if (whole) {
      EXPECT_TRUE(raw.ends_with("\r\n\r\ndata: one\n\n")) << raw;
      EXPECT_EQ(error, asio::error::eof);
    } else {
      EXPECT_EQ(error, asio::error::connection_reset) << error.message();
    }
    EXPECT_TRUE(feed->wait_destroyed());
  }
}

TEST(RequestTarget, AbsoluteFormBecomesItsPathAndQuery) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"http://127.0.0.1:8080/health", "/health"},
      {"HTTP://Example.COM/v1/models", "/v1/models"},
      {"https://host/stats?x=1&y", "/stats?x=1&y"},
      {"http://host", "/"},
      {"http://host?x=1", "/?x=1"},
      {"http://[::1]:8080/health", "/health"},
      {"http://host//health", "//health"},
      // Left as sent: other forms, other schemes, and absolute targets that are not well formed.
      {"/health?x=1", "/health?x=1"},
      {"*", "*"},
      {"host:443", "host:443"},
      {"ftp://host/health", "ftp://host/health"},
      {"http:/health", "http:/health"},
      {"http:///health", "http:///health"},
      {"http://:8080/health", "http://:8080/health"},
      {"http://user@host/health", "http://user@host/health"},
      {"http://host#top", "http://host#top"},
      {"httpx://host/health", "httpx://host/health"},
  };
  for (const auto& [target, expected] : cases) EXPECT_EQ(origin_form(target), expected) << target;
}

TEST(Http1Session, AbsoluteFormTargetIsRoutedByItsPath) {
  Router router;
  router.route("/health", [](Request& request) -> asio::awaitable<Response> {
    co_return Response::whole(200, "text/plain", "health " + request.target());
  });
  TestServer server(std::move(router).into_handler());
  Http1Client client(server.port());
  const std::vector<std::pair<std::string, int>> cases{
      {"http://127.0.0.1:8080/health", 200}, {"https://elsewhere/health?full=1", 200}, {"http://host/health/", 404}};
  for (const auto& [target, status] : cases) {
    client.send("GET " + target + " HTTP/1.1\r\nHost: t\r\n\r\n");
    auto reply = client.read_reply();
    ASSERT_TRUE(reply) << target;
    EXPECT_EQ(reply->result_int(), status) << target;
    if (status == 200) {
      EXPECT_EQ(reply->body(), "health " + origin_form(target));
    }
  }
}

}  // namespace
}  // namespace quorvane::http
