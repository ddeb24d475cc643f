/*
 * Tests HttpClient::post_json_streamed. The call completes once the response head has arrived and
 * hands back a body source. Each next() on that source yields a piece, an empty optional at the
 * end, or an error. drain collects pieces until the end or an error. The tests check that the head
 * comes before the body, that queued chunks are joined within stream_buffer_bytes, that a slow
 * reader pauses the transfer, and how timeouts and errors are split between the call and the
 * source. They also cover dropping the source, resuming over data already in the socket, and a
 * source that outlives its client. Each test runs at both call sites.
 */
#include <curl/curl.h>
#include <gtest/gtest.h>

#include "support/scripted_peer.hpp"
#include "support/client_calls.hpp"
#include "platform/http/client/http_client.hpp"

using namespace quorvane;
using namespace quorvane::testing;
using namespace std::chrono_literals;
using http::ClientError;
using http::HttpClient;

namespace {

// One HTTP/1.1 chunked frame: hex size, CRLF, data, CRLF. For example, "data: 0\n\n" (9 bytes)
// becomes "9\r\ndata: 0\n\n\r\n".
std::string chunk(std::string_view data) {
  char size[16];
  std::snprintf(size, sizeof size, "%zx", data.size());
  return std::string(size) + "\r\n" + std::string(data) + "\r\n";
}

// Chunked transfer with no Content-Length, so the end is known only from the zero chunk.
const std::string event_stream_head =
    "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n";

// An event stream in chunks that arrive `gap` apart, `events` of them, then its end.
TestReply event_stream(int events, std::chrono::milliseconds gap) {
  // With events = 3, the parts are the head, three event chunks and the terminating zero chunk:
  // five parts in all.
  TestReply answer{{event_stream_head}};
  for (int i = 0; i < events; ++i) answer.parts.push_back(chunk("data: " + std::to_string(i) + "\n\n"));
  answer.parts.push_back("0\r\n\r\n");
  answer.gap = gap;
  return answer;
}

// error is set only when next() failed. body then holds whatever arrived before the failure.
struct Drained {
  std::string body;
  std::optional<std::unique_ptr<http::HttpFailure>> error;
};

// The outer expected carries failure and the inner optional carries the end. Every piece handed
// over must be non-empty.
asio::awaitable<Drained> drain(http::BodySource& source) {
  Drained out;
  for (;;) {
    auto piece = co_await source.next();
    if (!piece) {
      out.error = std::move(piece.error());
      co_return out;
    }
    if (!*piece) co_return out;
    EXPECT_FALSE((*piece)->empty());
    out.body += **piece;
  }
}

}  // namespace

class HttpClientStreamCalls : public EachCallSite {};

TEST_P(HttpClientStreamCalls, HandsOverTheHeadFirstThenChunksAsTheyCome) {
  TestServer server([](const TestRequest&) { return event_stream(3, 60ms); });
  auto client = make_client({.total_timeout = 10s});
  std::uint64_t written_at_head = 0;
  auto drained = run_async([&]() -> asio::awaitable<std::expected<Drained, ClientError>> {
    auto response = co_await client.post_json_streamed(server.url("/v1/chat"), "{\"stream\":true}");
    if (!response) co_return std::unexpected(std::move(response.error()));
    // This is sampled as soon as the head is returned, before any body is pulled.
    written_at_head = server.bytes_written();
    EXPECT_EQ(response->head.status, 200);
    EXPECT_EQ(response->head.header("content-type"), "text/event-stream");
    co_return co_await drain(*response->body);
  });
  ASSERT_TRUE(drained) << drained.error().debug();
  // The bound admits the head plus at most the first 14-byte chunk. A call that waited for later
  // events, each 60 ms apart, would exceed it.
  EXPECT_LT(written_at_head, event_stream_head.size() + 20) << "the head waited for the body";
  EXPECT_FALSE(drained->error);
  EXPECT_EQ(drained->body, "data: 0\n\ndata: 1\n\ndata: 2\n\n");
}

// Many small HTTP chunks that wait for a slow consumer are handed over joined, never more than the
// stream buffer holds, and the paused transfer goes on each time it has been emptied.
TEST_P(HttpClientStreamCalls, QueuedChunksArePulledJoinedWithinTheBufferLimit) {
  // 400 small chunks are sent in one part, so they reach the client far faster than the reader
  // takes them.
  constexpr int events = 400;
  constexpr std::size_t limit = 1024;
  std::string expected, wire = event_stream_head;
  for (int i = 0; i < events; ++i) {
    const std::string event = "data: " + std::to_string(i) + "\n\n";
    expected += event;
    wire += chunk(event);
  }
  wire += "0\r\n\r\n";
  TestServer server([&](const TestRequest&) { return TestReply{{wire}}; });
  auto client = make_client({.total_timeout = 30s, .stream_buffer_bytes = limit});
  std::vector<std::size_t> sizes;
  auto drained = run_async([&]() -> asio::awaitable<std::expected<Drained, ClientError>> {
    auto response = co_await client.post_json_streamed(server.url(), "{}");
    if (!response) co_return std::unexpected(std::move(response.error()));
    Drained out;
    asio::steady_timer timer(co_await asio::this_coro::executor);
    // Let the whole reply go out first (waiting here without blocking the thread).
    for (int i = 0; i < 1000 && server.bytes_written() < wire.size(); ++i) {
      timer.expires_after(5ms);
      co_await timer.async_wait(asio::use_awaitable);
    }
    for (;;) {
      // A slow reader: the curl thread fills the buffer again meanwhile.
      timer.expires_after(10ms);
      co_await timer.async_wait(asio::use_awaitable);
      auto piece = co_await response->body->next();
      if (!piece) {
        out.error = std::move(piece.error());
        co_return out;
      }
      if (!*piece) co_return out;
      sizes.push_back((*piece)->size());
      out.body += **piece;
    }
  });
  ASSERT_TRUE(drained) << drained.error().debug();
  EXPECT_FALSE(drained->error);
  EXPECT_EQ(drained->body, expected);
  // With a 1024-byte limit and 10 ms between pulls, 400 events must arrive in fewer than 100
  // pieces.
  EXPECT_LT(sizes.size(), static_cast<std::size_t>(events) / 4) << "chunks were handed over one by one";
  // A joined piece stays within the limit; only what libcurl hands over at once after a pause (at
  // most one read of its own) may be larger.
  for (std::size_t size : sizes) EXPECT_LE(size, limit + CURL_MAX_WRITE_SIZE);
}

TEST_P(HttpClientStreamCalls, StalledBodyIsBrokenOffByTheTotalLimit) {
  TestServer server([](const TestRequest&) {
    // The head promises 100 bytes but only 10 are sent before the server hangs.
    return TestReply{.parts = {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789"}, .hang = true};
  });
  auto client = make_client({.total_timeout = 500ms});
  auto drained = run_async([&]() -> asio::awaitable<std::expected<Drained, ClientError>> {
    auto response = co_await client.post_json_streamed(server.url(), "{}");
    if (!response) co_return std::unexpected(std::move(response.error()));
    co_return co_await drain(*response->body);
  });
  // The head arrived, so the call itself succeeds. The timeout surfaces from the source after the
  // 10 bytes, and its text names the body read, not the request.
  ASSERT_TRUE(drained) << drained.error().debug();
  EXPECT_EQ(drained->body, "0123456789");
  ASSERT_TRUE(drained->error);
  const auto& error = **drained->error;
  EXPECT_TRUE(error.is_timeout());
  EXPECT_FALSE(error.is_connect());
  EXPECT_EQ(error.display(), "reading the response body from " + server.url() + " timed out");
}

TEST_P(HttpClientStreamCalls, FailuresBeforeTheHeadComeFromTheCall) {
  TestServer silent([](const TestRequest&) { return TestReply{.hang = true}; });
  auto client = make_client({.total_timeout = 300ms});
  // Nothing is ever sent, so the total limit ends the call itself, with kind Request.
  auto timed_out = run_async([&] { return client.post_json_streamed(silent.url(), "{}"); });
  ASSERT_FALSE(timed_out);
  EXPECT_TRUE(timed_out.error().is_timeout());
  EXPECT_EQ(timed_out.error().kind(), ClientError::Kind::Request);

  unsigned short port;
  {
    // Binds an ephemeral port just to learn a number, then closes it at the end of the block, so
    // nothing listens there when the call is made.
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    port = acceptor.local_endpoint().port();
  }
  auto refused = run_async([&] { return client.post_json_streamed("http://127.0.0.1:" + std::to_string(port), "{}"); });
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is_connect());
}

TEST_P(HttpClientStreamCalls, DroppingTheSourceStopsTheTransfer) {
  // 1000 events 10 ms apart make a stream of roughly ten seconds. The test reads one piece and
  // lets the source go long before the stream ends.
  TestServer server([](const TestRequest&) { return event_stream(1000, 10ms); });
  auto client = make_client();
  auto first = run_async([&]() -> asio::awaitable<std::string> {
    auto response = co_await client.post_json_streamed(server.url(), "{}");
    if (!response) co_return "failed: " + response.error().display();
    auto piece = co_await response->body->next();
    co_return piece && *piece ? **piece : std::string("no chunk");
  });
  // A pull takes all that is buffered, so a loaded machine may hand over a few events at once.
  EXPECT_TRUE(first.starts_with("data: 0\n\n")) << first;
  // Dropping the source must close the connection from the client side exactly once.
  EXPECT_TRUE(server.wait_until([&] { return server.closed_by_client() == 1; }));
}

TEST_P(HttpClientStreamCalls, SlowConsumerPausesTheTransferInsteadOfBuffering) {
  // 64 KiB × 1024 = 64 MiB, announced by Content-Length.
  constexpr std::size_t part_size = 64 << 10, parts = 1024;  // 64 MiB in all
  TestServer server([&](const TestRequest&) {
    TestReply answer{{"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(part_size * parts) + "\r\n\r\n"}};
    for (std::size_t i = 0; i < parts; ++i) answer.parts.emplace_back(part_size, static_cast<char>('a' + i % 26));
    return answer;
  });
  auto client = make_client({.total_timeout = 60s});
  std::uint64_t written_while_paused = 0;
  std::size_t largest = 0;
  auto received = run_async([&]() -> asio::awaitable<std::size_t> {
    auto response = co_await client.post_json_streamed(server.url(), "{}");
    if (!response) co_return 0;
    auto first = co_await response->body->next();
    asio::steady_timer timer(co_await asio::this_coro::executor, 300ms);
    co_await timer.async_wait(asio::use_awaitable);
    // Taken after 300 ms without pulling; a small count shows the transfer was paused rather than
    // buffered.
    written_while_paused = server.bytes_written();
    std::size_t total = first && *first ? (*first)->size() : 0;
    bool in_order = true;
    for (;;) {
      auto piece = co_await response->body->next();
      if (!piece || !*piece) break;
      const auto offset = total;
      for (std::size_t i = 0; i < (*piece)->size(); i += 4096)
        in_order &= (**piece)[i] == static_cast<char>('a' + (offset + i) / part_size % 26);
      total += (*piece)->size();
      largest = std::max(largest, (*piece)->size());
    }
    EXPECT_TRUE(in_order);
    co_return total;
  });
  EXPECT_EQ(received, part_size * parts);
  // Kernel socket buffers hold some megabytes; the rest must still be waiting at the server.
  EXPECT_LT(written_while_paused, part_size * parts / 2);
  // What waited is handed over in pieces no larger than the buffer.
  EXPECT_LE(largest, http::ClientSettings{}.stream_buffer_bytes);
}

// The whole reply is in the socket while the transfer is paused and nothing more comes after it:
// no new readiness is reported once it resumes, so the rest must be read without one. The same
// connection then carries the next call.
TEST_P(HttpClientStreamCalls, ReplyThatArrivedWhilePausedIsReadOnceResumed) {
  // limit is 16 KiB and size is 128 KiB. Every 1024th byte is a marker ('a' + i / 1024 % 26), so a
  // reordered or lost stretch shows up in the comparison.
  constexpr std::size_t limit = 16 << 10, size = 8 * limit;
  std::string body(size, 'x');
  for (std::size_t i = 0; i < size; i += 1024) body[i] = static_cast<char>('a' + i / 1024 % 26);
  TestServer server([&](const TestRequest&) {
    return TestReply{{"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n" + body}};
  });
  auto client = make_client({.total_timeout = 20s, .pool_idle_timeout = 30s, .stream_buffer_bytes = limit});
  for (int call = 0; call < 2; ++call) {
    SCOPED_TRACE(call);
    auto drained = run_async([&]() -> asio::awaitable<std::expected<Drained, ClientError>> {
      auto response = co_await client.post_json_streamed(server.url(), "{}");
      if (!response) co_return std::unexpected(std::move(response.error()));
      // Waiting before draining lets the whole reply land in the socket while the transfer is
      // paused.
      asio::steady_timer timer(co_await asio::this_coro::executor, 200ms);
      co_await timer.async_wait(asio::use_awaitable);
      co_return co_await drain(*response->body);
    });
    ASSERT_TRUE(drained) << drained.error().debug();
    EXPECT_FALSE(drained->error);
    EXPECT_TRUE(drained->body == body);
  }
  // Both calls share one connection, so the resumed read must consume the reply exactly, or the
  // second call on that connection would fail.
  EXPECT_EQ(server.connections(), 1);
}

TEST_P(HttpClientStreamCalls, SourceOutlivesTheClient) {
  TestServer server([](const TestRequest&) { return event_stream(3, 20ms); });
  std::optional<HttpClient> client = make_client();
  auto drained = run_async([&]() -> asio::awaitable<std::expected<Drained, ClientError>> {
    auto response = co_await client->post_json_streamed(server.url(), "{}");
    // The client is destroyed right after the head arrives; the source still delivers all three
    // events.
    client.reset();
    if (!response) co_return std::unexpected(std::move(response.error()));
    co_return co_await drain(*response->body);
  });
  ASSERT_TRUE(drained);
  EXPECT_FALSE(drained->error);
  EXPECT_EQ(drained->body, "data: 0\n\ndata: 1\n\ndata: 2\n\n");
}

// Each test runs once per CallSite, PrivateContext and RuntimeLoop, with names from
// call_site_name.
INSTANTIATE_TEST_SUITE_P(CallSites, HttpClientStreamCalls, ::testing::Values(CallSite::PrivateContext, CallSite::RuntimeLoop),
                         call_site_name);
