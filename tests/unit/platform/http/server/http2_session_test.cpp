// Cleartext HTTP/2 connections over real loopback sockets: concurrent streams on one connection,
// request bodies under flow control, streamed replies as DATA frames as they are produced (and
// arriving whole under small windows and slow readers), stream resets for failing sources, the cap
// on concurrent streams, and a handler still at work when the client goes away. The release of a
// waiting body source, for both protocols, is in client_leaving_test.cpp.

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <random>
#include <set>

#include "platform/http/limits.hpp"
#include "platform/http/service/body_collector.hpp"
#include "support/server_harness.hpp"
#include "support/stand_in_peers.hpp"
#include "unit/platform/http/failing_allocation.hpp"

namespace quorvane::http {
namespace {

using namespace testing;

TEST(Http2Session, ServesRequestsWithHeadersAndBodies) {
  TestServer server(echo_handler());
  Http2Client client(server.port());
  auto get = client.submit("GET", "/g?x=1", {{"x-test", "a"}, {"x-test", "b"}});
  auto post = client.submit("POST", "/p", {}, std::string("payload"));
  auto head = client.submit("HEAD", "/h");
  ASSERT_TRUE(client.pump_until([&] {
    return client.streams[get].closed && client.streams[post].closed && client.streams[head].closed;
  }));
  const auto& g = client.streams[get];
  EXPECT_EQ(g.status, 200);
  EXPECT_EQ(g.body(), "GET /g?x=1 ");
  EXPECT_EQ(g.header("x-first"), "a");
  EXPECT_EQ(g.header("x-count"), "2");
  EXPECT_EQ(g.header("content-length"), "11");
  EXPECT_TRUE(g.header("date").has_value());
  EXPECT_EQ(client.streams[post].body(), "POST /p payload");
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
  for (int i = 0; i < kStreams; ++i) EXPECT_EQ(client.streams[ids[i]].body(), "/s" + std::to_string(i));
}

TEST(Http2Session, StreamedReplyIsSentFrameByFrameAsProduced) {
  auto feed = std::make_shared<Feed>();
  TestServer server(fed_stream_handler(feed));
  Http2Client client(server.port());
  auto id = client.submit("GET", "/events");
  auto& stream = client.streams[id];
  ASSERT_TRUE(client.pump_until([&] { return feed->attached(); }));

  feed->push("data: one\n\n");
  ASSERT_TRUE(client.pump_until([&] { return stream.chunks.size() == 1; }));
  EXPECT_EQ(stream.status, 200);
  EXPECT_EQ(stream.header("content-type"), "text/event-stream");
  EXPECT_FALSE(stream.header("content-length").has_value());
  EXPECT_FALSE(stream.end_stream);

  feed->push("data: two\n\n");
  ASSERT_TRUE(client.pump_until([&] { return stream.chunks.size() == 2; }));
  EXPECT_EQ(stream.chunks[1], "data: two\n\n");

  feed->end();
  ASSERT_TRUE(client.finish(id));
  EXPECT_TRUE(stream.end_stream);
  EXPECT_EQ(stream.error_code, 0u);
  EXPECT_EQ(stream.body(), "data: one\n\ndata: two\n\n");
  EXPECT_TRUE(feed->wait_destroyed());
}

TEST(Http2Session, PiecesAtHandAreSentWithTheirEndOrBreak) {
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

// Hands out one piece, then throws from a pull that had to wait.
class ThrowingSource final : public BodySource {
 public:
  asio::awaitable<BodyPiece> next() override {
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    if (pulls_++ == 0) co_return std::optional<std::string>("partial");
    throw std::runtime_error("the source broke");
  }

 private:
  int pulls_ = 0;
};

// A source that breaks after one piece, by failing or by throwing from a pull that waits, resets
// its stream alone: the client has the piece, and the connection goes on serving.
TEST(Http2Session, BrokenBodySourceResetsItsStreamOnly) {
  for (const bool throws : {false, true}) {
    SCOPED_TRACE(throws ? "a pull throws" : "the source fails");
    auto feed = std::make_shared<Feed>();
    TestServer server([feed, throws](Request& request) -> asio::awaitable<Response> {
      if (request.path() == "/other") co_return Response::whole(200, "text/plain", "fine");
      if (throws) co_return Response::streamed(200, std::make_unique<ThrowingSource>());
      co_return co_await fed_stream_handler(feed)(request);
    });
    Http2Client client(server.port());
    auto id = client.submit("GET", "/events");
    if (!throws) {
      ASSERT_TRUE(client.pump_until([&] { return feed->attached(); }));
      feed->push("partial");
      ASSERT_TRUE(client.pump_until([&] { return client.streams[id].chunks.size() == 1; }));
      feed->fail();
    }
    ASSERT_TRUE(client.finish(id));
    EXPECT_FALSE(client.streams[id].end_stream);
    EXPECT_EQ(client.streams[id].error_code, static_cast<std::uint32_t>(NGHTTP2_INTERNAL_ERROR));
    EXPECT_EQ(client.streams[id].body(), "partial");

    auto other = client.submit("GET", "/other");
    ASSERT_TRUE(client.finish(other));
    EXPECT_EQ(client.streams[other].body(), "fine");
  }
}

TEST(Http2Session, BodySourceIsPulledOnlyAsTheClientsWindowAllows) {
  auto counter = std::make_shared<PullCounter>();
  TestServer server([counter](Request&) -> asio::awaitable<Response> {
    co_return Response::streamed(200, std::make_unique<EndlessSource>(counter));
  });
  // A 64 KiB window the client never reopens: one chunk fits, one more is fetched ahead.
  Http2Client client(server.port(), 65535, /*auto_window=*/false);
  auto id = client.submit("GET", "/endless");
  client.pump_until([] { return false; }, 300ms);
  EXPECT_LE(counter->pulls.load(), 3);
  EXPECT_EQ(client.streams[id].body().size(), 65535u);

  client.consume(id, 65535);
  client.pump_until([] { return false; }, 200ms);
  EXPECT_GT(client.streams[id].body().size(), 65535u);
  EXPECT_LE(counter->pulls.load(), 6);
  client.close();
  EXPECT_TRUE(counter->live.wait_for(0));
}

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

using e2e::sha256_hex;

// Pieces of assorted sizes, the frame and window sizes and their neighbours among them, with
// bytes that differ everywhere, so a piece lost, repeated or cut shows in the hash.
std::vector<std::string> assorted_pieces(std::uint32_t seed, std::size_t total) {
  static constexpr std::size_t kSizes[] = {1, 7, 1000, 4095, 4096, 16383, 16384, 16385, 65535, 65536, 150 * 1024};
  std::mt19937 random(seed);
  std::vector<std::string> pieces;
  std::size_t made = 0;
  while (made < total) {
    std::string piece(kSizes[random() % std::size(kSizes)], '\0');
    for (char& c : piece) c = static_cast<char>(random());
    made += piece.size();
    pieces.push_back(std::move(piece));
  }
  return pieces;
}

// Hands out its pieces at an uneven pace, as a relay over a peer's reads does: some at once (and
// offered to try_next), some after a few turns of the loop, some after a short wait.
class UnevenSource final : public BodySource {
 public:
  UnevenSource(std::shared_ptr<const std::vector<std::string>> pieces, std::uint32_t seed)
      : pieces_(std::move(pieces)), random_(seed) {}
  asio::awaitable<BodyPiece> next() override {
    switch (random_() % 4) {
      case 0:
        break;
      case 1:
        for (int turns = 0; turns < 3; ++turns) co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        break;
      default: {
        asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::microseconds(random_() % 300));
        co_await timer.async_wait(asio::use_awaitable);
      }
    }
    co_return take();
  }
  std::optional<BodyPiece> try_next() override {
    if (random_() % 2) return std::nullopt;
    return take();
  }

 private:
  BodyPiece take() {
    if (next_ == pieces_->size()) return std::optional<std::string>{};
    return std::optional<std::string>((*pieces_)[next_++]);
  }
  std::shared_ptr<const std::vector<std::string>> pieces_;
  std::size_t next_ = 0;
  std::mt19937 random_;
};

TEST(Http2Session, StreamedBodyArrivesWholeUnderSmallWindowsAndSlowReaders) {
  struct Case {
    const char* name;
    std::int32_t window;   // the stream window the client offers
    bool auto_window;      // the client reopens it itself as it reads
    std::size_t grant;     // else it gives back at most this much per read (0: all it got)
    int pause_every;       // it stops reading briefly every so many reads (0: never)
    int streams;           // streams at once on the connection, each with its own content
    std::size_t size;      // of each stream's body, about
  };
  const Case cases[] = {
      {"16 KiB window, granted 5000 bytes at a time", 16384, false, 5000, 8, 1, 512 << 10},
      {"16 KiB window, four streams at once", 16384, false, 7000, 16, 4, 512 << 10},
      {"64 KiB window, ten streams at once, slow reader", 65535, false, 16384, 4, 10, 256 << 10},
      {"1 MiB window, four streams, reader that keeps stopping", 1 << 20, true, 0, 2, 4, 2 << 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::shared_ptr<const std::vector<std::string>>> contents;
    std::map<std::string, std::string> hashes;
    for (int s = 0; s < c.streams; ++s) {
      std::string path = "/body" + std::to_string(s);
      auto pieces = std::make_shared<const std::vector<std::string>>(assorted_pieces(17 + s, c.size));
      std::string all;
      for (const auto& piece : *pieces) all += piece;
      hashes[path] = sha256_hex(all);
      contents[path] = std::move(pieces);
    }
    TestServer server([&contents](Request& request) -> asio::awaitable<Response> {
      const auto& pieces = contents.at(std::string(request.path()));
      co_return Response::streamed(200, std::make_unique<UnevenSource>(pieces, 99));
    });
    Http2Client client(server.port(), c.window, c.auto_window);
    std::map<std::int32_t, std::string> paths;
    for (const auto& [path, pieces] : contents) paths[client.submit("GET", path)] = path;

    // Bytes given back to the server's window, per stream, and what was received (counted as the
    // chunks come in).
    std::map<std::int32_t, std::pair<std::size_t, std::size_t>> progress;
    std::map<std::int32_t, std::pair<std::size_t, std::size_t>> counted;  // chunks, bytes
    auto received = [&](std::int32_t id) {
      const auto& chunks = client.streams[id].chunks;
      auto& [seen, bytes] = counted[id];
      for (; seen < chunks.size(); ++seen) bytes += chunks[seen].size();
      return bytes;
    };
    auto all_closed = [&] {
      return std::all_of(paths.begin(), paths.end(), [&](const auto& p) { return client.streams[p.first].closed; });
    };
    for (int reads = 1; !all_closed(); ++reads) {
      ASSERT_TRUE(client.pump_until([&] {
        return all_closed() || std::any_of(paths.begin(), paths.end(), [&](const auto& p) {
                 return received(p.first) > progress[p.first].second;
               });
      })) << "stalled after " << reads << " reads";
      for (const auto& [id, path] : paths) {
        auto& [got, granted] = progress[id];
        got = received(id);
        std::size_t grant = got - granted;
        if (c.grant) grant = std::min(grant, c.grant);
        if (!c.auto_window && grant) client.consume(id, grant);
        granted += grant;
      }
      if (c.pause_every && reads % c.pause_every == 0) std::this_thread::sleep_for(2ms);
    }
    for (const auto& [id, path] : paths) {
      const auto& stream = client.streams[id];
      EXPECT_TRUE(stream.end_stream) << path;
      EXPECT_EQ(stream.error_code, 0u) << path;
      EXPECT_EQ(sha256_hex(stream.body()), hashes[path]) << path << " arrived with " << stream.body().size() << " bytes";
    }
  }
}

TEST(Http2Session, StreamsBeyondTheAdvertisedLimitAreRefused) {
  namespace raw = raw_h2;
  constexpr int kLimit = static_cast<int>(limits::http2::kMaxConcurrentStreams);
  auto running = std::make_shared<Watched<int>>(0);
  auto most = std::make_shared<std::atomic<int>>(0);
  auto release = std::make_shared<std::atomic<bool>>(false);
  TestServer server([=](Request&) -> asio::awaitable<Response> {
    int now = ++*running;
    for (int seen = most->load(); now > seen && !most->compare_exchange_weak(seen, now);) {
    }
    // Also when the handler is cancelled with its connection.
    struct Leaving {
      Watched<int>& running;
      ~Leaving() { --running; }
    } leaving{*running};
    asio::steady_timer timer(co_await asio::this_coro::executor);
    while (!release->load()) {
      timer.expires_after(1ms);
      co_await timer.async_wait(asio::use_awaitable);
    }
    co_return Response::whole(200, "text/plain", "ok");
  });
  for (bool acknowledged : {false, true}) {
    SCOPED_TRACE(acknowledged ? "the client acknowledged the limit" : "the client sent before reading it");
    release->store(false);
    most->store(0);
    int fd = raw::connect_loopback(server.port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(raw::send_all(fd, std::string(raw::kPreface) + raw::frame(raw::kSettings, 0, 0, "")));
    std::optional<raw::Frame> settings;
    if (acknowledged) {
      settings = raw::read_frame(fd);
      ASSERT_TRUE(settings && settings->type == raw::kSettings);
      ASSERT_TRUE(raw::send_all(fd, raw::frame(raw::kSettings, raw::kAck, 0, "")));
    }
    const int streams = acknowledged ? kLimit + 1 : 3 * kLimit;
    std::string requests;
    for (int i = 0; i < streams; ++i)
      requests += raw::frame(raw::kHeaders, raw::kEndStream | raw::kEndHeaders, 2 * i + 1, raw::get_block("/held"));
    ASSERT_TRUE(raw::send_all(fd, requests));

    // Read until the refusals are in, then let the held handlers answer.
    std::set<std::uint32_t> refused, answered;
    std::optional<raw::Frame> goaway;
    bool released = false;
    while (auto frame = raw::read_frame(fd)) {
      if (frame->type == raw::kSettings && !(frame->flags & raw::kAck)) settings = frame;
      if (frame->type == raw::kRstStream && frame->u32(0) == NGHTTP2_REFUSED_STREAM) refused.insert(frame->stream_id);
      if (frame->type == raw::kHeaders) answered.insert(frame->stream_id);
      if (frame->type == raw::kGoaway) goaway = frame;
      if (!released && !acknowledged && refused.size() == static_cast<std::size_t>(streams - kLimit)) {
        EXPECT_TRUE(running->wait_for(kLimit));
        released = true;
        release->store(true);
      }
      if (answered.size() + refused.size() == static_cast<std::size_t>(streams) && !acknowledged) break;
    }
    ::close(fd);
    ASSERT_TRUE(settings);
    bool advertised = false;
    for (std::size_t at = 0; at + 6 <= settings->payload.size(); at += 6)
      if (settings->payload[at] == 0 && settings->payload[at + 1] == NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS)
        advertised = settings->u32(at + 2) == kLimit;
    EXPECT_TRUE(advertised);
    EXPECT_LE(most->load(), kLimit);
    if (acknowledged) {
      // Beyond a limit the client knows of, the connection ends as broken.
      ASSERT_TRUE(goaway);
      EXPECT_EQ(goaway->u32(4), static_cast<std::uint32_t>(NGHTTP2_PROTOCOL_ERROR));
    } else {
      // Before it knows of it, the streams beyond are refused and the others served.
      EXPECT_EQ(refused.size(), static_cast<std::size_t>(streams - kLimit));
      EXPECT_EQ(answered.size(), static_cast<std::size_t>(kLimit));
      EXPECT_EQ(most->load(), kLimit);
      EXPECT_TRUE(answered.empty() || *answered.rbegin() < 2 * kLimit);
    }
    EXPECT_TRUE(running->wait_for(0));
  }
}

// A handler that waits for ever on a peer (a timer stands in for it) and records how it ended.
struct WaitWatch {
  Watched<int> started{0};
  Watched<int> aborted{0};  // its wait ended with operation_aborted
  Watched<int> ended{0};    // its coroutine is gone
};

Handler waiting_handler(std::shared_ptr<WaitWatch> watch) {
  return [watch](Request& request) -> asio::awaitable<Response> {
    if (request.path() == "/fine") co_return Response::whole(200, "text/plain", "fine");
    struct Ended {
      WaitWatch& watch;
      ~Ended() { ++watch.ended; }
    } ended{*watch};
    ++watch->started;
    asio::steady_timer peer(co_await asio::this_coro::executor, std::chrono::hours(1));
    auto [ec] = co_await peer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (ec == asio::error::operation_aborted) ++watch->aborted;
    // A handler that answers anyway: nothing of it may reach the client.
    co_return Response::whole(200, "text/plain", "too late");
  };
}

TEST(Http2Session, ClientThatLeavesCancelsTheHandlerStillAtWork) {
  for (bool hang_up : {false, true}) {
    SCOPED_TRACE(hang_up ? "the client closes the connection" : "the client resets the stream");
    auto watch = std::make_shared<WaitWatch>();
    TestServer server(waiting_handler(watch));
    Http2Client client(server.port());
    auto left = client.submit("GET", "/wait");
    auto other = client.submit("GET", "/wait");
    ASSERT_TRUE(client.pump_until([&] { return watch->started.load() == 2; }));
    if (hang_up) {
      client.close();
      EXPECT_TRUE(watch->ended.wait_for(2));
      EXPECT_EQ(watch->aborted.load(), 2);
      continue;
    }
    client.reset(left);
    ASSERT_TRUE(client.flush());
    EXPECT_TRUE(watch->ended.wait_for(1));
    EXPECT_EQ(watch->aborted.load(), 1);
    // The other stream's handler is untouched, and the connection serves on.
    auto fine = client.submit("GET", "/fine");
    ASSERT_TRUE(client.finish(fine));
    EXPECT_EQ(client.streams[fine].body(), "fine");
    EXPECT_EQ(client.streams[left].status, 0);
    EXPECT_FALSE(client.streams[other].closed);
    EXPECT_EQ(watch->ended.load(), 1);
  }
}

}  // namespace
}  // namespace quorvane::http

namespace quorvane::http {
namespace {

using namespace testing;

// nghttp2's callbacks under memory exhaustion: each allocation made inside them, in turn, is made
// to fail. The request then gets its whole reply, a reset stream or a closed connection, never a
// crash or a body with a hole in it, and the next request is served as before.
TEST(Http2Session, EachFailedAllocationInItsCallbacksFailsOnlyThatRequest) {
  const std::string upload = std::string(50'000, 'u') + std::string(50'000, 'v');
  TestServer server([](Request& request) -> asio::awaitable<Response> {
    auto body = co_await collect_body(request, 1 << 20);
    std::string text = body ? *body : "<broken>";
    if (request.path() == "/whole") co_return Response::whole(200, "text/plain", std::move(text));
    const std::size_t half = text.size() / 2;
    co_return Response::streamed(200, std::make_unique<AtHandSource>(
                                          std::vector<std::string>{text.substr(0, half), text.substr(half)}, false));
  });
  // Whether one request on a new connection got its upload back whole.
  const auto exchange = [&](const std::string& path) {
    Http2Client client(server.port());
    const auto id = client.submit("POST", path, {{"x-a", "1"}, {"x-b", "2"}}, upload);
    client.finish(id);
    const auto& result = client.streams[id];
    return result.closed && result.error_code == 0 && result.status == 200 && result.body() == upload;
  };
  for (const std::string path : {"/whole", "/streamed"}) {
    SCOPED_TRACE(path);
    std::size_t failures = 0;
    for (std::size_t n = 0;; ++n) {
      SCOPED_TRACE("allocation " + std::to_string(n));
      quorvane::testing::fail_callback_allocation(n);
      const bool served = exchange(path);
      if (!quorvane::testing::stop_failing_allocations()) {
        EXPECT_TRUE(served);  // past the last allocation inside a callback
        break;
      }
      ++failures;
      EXPECT_TRUE(exchange(path));
    }
    // Headers, body chunks and the start of the stream all allocate.
    EXPECT_GE(failures, 3u);
  }
}

}  // namespace
}  // namespace quorvane::http
