/*
 * Tests HttpClient::post_json and the proxy settings read from the environment, with TestServer
 * peers that echo, redirect, hang or close. They check the sent request, connection pooling and
 * idle pruning, redirects, and the kind and text of each error. They also cover proxy choice,
 * hundreds of concurrent calls, cancellation by a racing timer and by a terminal signal, cut-off
 * heads, calls that outlive the client, libcurl logging and failed construction. Most tests run at
 * both call sites; the last one builds a client directly under a zero descriptor limit.
 */
#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <sys/resource.h>

#include <filesystem>
#include <future>

#include "support/scripted_peer.hpp"
#include "support/client_calls.hpp"
#include "support/process_figures.hpp"
#include "support/proxy_process.hpp"
#include "platform/http/client/http_client.hpp"
#include "platform/http/client/proxy_environment.hpp"
#include "support/log_capture.hpp"

using namespace quorvane;
using namespace quorvane::testing;
using namespace std::chrono_literals;
using http::ClientError;
using http::HttpClient;

namespace {

// Replies 201 with the request body as its own body, so a test can compare what was sent with what
// came back.
TestReply echo(const TestRequest& request) {
  return reply(201, "Created", request.body, "Content-Type: application/json\r\nX-Request-Id: req-7\r\n");
}

// Display text followed by each cause after an arrow. For example: "request to URL failed →
// connection closed before the response head was complete".
std::string chain(const http::HttpFailure& error) {
  auto text = error.display();
  for (const auto& cause : error.causes()) text += " \u2192 " + cause;
  return text;
}

// Descriptors the test process holds.
std::size_t open_descriptors() { return quorvane::testing::open_descriptors(::getpid()); }

// Runs the call that `make` gives from the current call site with a cancellation signal bound to
// its coroutine, as a server session runs a request; emits terminal cancellation once `ready`
// holds of `peer`'s record, and returns the call's outcome.
template <typename Make>
auto run_until_left(Make make, const TestServer& peer, const std::function<bool()>& ready) {
  using Result = typename decltype(make())::value_type;
  // At RuntimeLoop the runtime's own context is used. Otherwise a private context is created, and
  // it needs its own thread below.
  std::optional<asio::io_context> own;
  asio::io_context* io = nullptr;
  if (call_site() == CallSite::RuntimeLoop) {
    io = &call_site_runtime()->context();
  } else {
    own.emplace();
    io = &*own;
  }
  asio::cancellation_signal signal;
  std::promise<Result> done;
  auto outcome = done.get_future();
  // Spawning happens on the context's thread. The completion handler passes either the exception
  // or the result to the promise.
  asio::post(*io, [&] {
    asio::co_spawn(*io, make(), asio::bind_cancellation_slot(signal.slot(), [&](std::exception_ptr e, Result result) {
                     if (e) done.set_exception(e);
                     else done.set_value(std::move(result));
                   }));
  });
  std::thread runner;
  if (own) runner = std::thread([&] { own->run(); });
  EXPECT_TRUE(peer.wait_until(ready, 20s));
  // The emit is posted to the same context, because asio cancellation signals must not be used
  // from another thread while the coroutine runs.
  asio::post(*io, [&] { signal.emit(asio::cancellation_type::terminal); });
  // Bounded at 20 s so a call that ignores cancellation fails the test instead of hanging the
  // join.
  const bool ended = outcome.wait_for(20s) == std::future_status::ready;
  EXPECT_TRUE(ended);
  if (runner.joinable()) runner.join();
  return outcome.get();
}

}  // namespace

class HttpClientCalls : public EachCallSite {};

// Besides the response, this checks the request headers: content type, Accept, and the caller's
// authorization header passed through.
TEST_P(HttpClientCalls, PostsJsonAndReturnsTheWholeResponse) {
  TestServer server(echo);
  auto client = make_client();
  const std::string big(2 << 20, 'x');  // large enough that libcurl would otherwise ask for 100-continue
  const std::string body = "{\"model\":\"m\",\"pad\":\"" + big + "\"}";
  auto response = run_async([&] { return client.post_json(server.url("/v1/chat"), body, {{"authorization", "Bearer k"}}); });
  ASSERT_TRUE(response) << response.error().debug();
  EXPECT_EQ(response->head.status, 201);
  EXPECT_EQ(response->head.reason, "Created");
  EXPECT_EQ(response->head.header("x-request-id"), "req-7");
  EXPECT_EQ(response->body, body);

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& seen = requests[0];
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.target, "/v1/chat");
  EXPECT_EQ(seen.headers.get("content-type"), "application/json");
  EXPECT_EQ(seen.headers.get("accept"), "*/*");
  EXPECT_EQ(seen.headers.get("authorization"), "Bearer k");
  // No Expect header was sent, even for a 2 MiB body.
  EXPECT_FALSE(seen.headers.get("expect"));
  EXPECT_EQ(seen.body, body);
}

TEST_P(HttpClientCalls, KeepsConnectionsInItsPool) {
  TestServer server(echo);
  auto client = make_client({.pool_idle_timeout = 30s, .tcp_keepalive = 15s});
  // By name, so that libcurl's resolver and its helper sockets take part.
  const auto url = "http://localhost:" + std::to_string(server.port()) + "/";
  // Five sequential calls over one connection show each reply frees the connection back to the
  // pool.
  for (int i = 0; i < 5; ++i) {
    auto response = run_async([&] { return client.post_json(url, "{}"); });
    ASSERT_TRUE(response) << response.error().debug();
  }
  EXPECT_EQ(server.connections(), 1);
}

// Each socket is registered once, edge-triggered, so readiness that comes while libcurl wants
// something else must not be lost: a body larger than the socket buffers makes the upload wait
// for room several times before the reply is read, and the next calls reuse the connection,
// whose reply may be there before libcurl asks to read it.
TEST_P(HttpClientCalls, BodiesThatOutgrowTheSocketBuffersAndReusedConnectionsEachGetTheirReply) {
  TestServer server(echo);
  auto client = make_client({.total_timeout = 30s, .pool_idle_timeout = 30s});
  // Large and tiny bodies alternate, 8 MiB, 2 bytes, 3 MiB and 5 bytes, on the same connection. A
  // marker every 4096 bytes catches shifted or reordered data.
  for (const std::size_t size : {std::size_t{8} << 20, std::size_t{2}, std::size_t{3} << 20, std::size_t{5}}) {
    SCOPED_TRACE(size);
    std::string body(size, 'b');
    for (std::size_t i = 0; i < size; i += 4096) body[i] = static_cast<char>('a' + i / 4096 % 26);
    auto response = run_async([&] { return client.post_json(server.url(), body); });
    ASSERT_TRUE(response) << response.error().debug();
    EXPECT_EQ(response->head.status, 201);
    EXPECT_TRUE(response->body == body);
  }
  EXPECT_EQ(server.connections(), 1);
}

// libcurl only prunes a pool when a later call looks into it; the client lets an unused pool go
// by itself once the idle limit has passed.
TEST_P(HttpClientCalls, ClosesPooledConnectionsThatStayIdlePastTheLimit) {
  TestServer server(echo);
  auto client = make_client({.pool_idle_timeout = 1s});
  auto response = run_async([&] { return client.post_json(server.url(), "{}"); });
  ASSERT_TRUE(response) << response.error().debug();
  // The connection is still open right after the call and must be closed by the client within 10
  // s, with no further call made.
  EXPECT_EQ(server.closed_by_client(), 0);
  EXPECT_TRUE(server.wait_until([&] { return server.closed_by_client() == 1; }, 10s));
  // A later call opens a new connection and works as before.
  auto again = run_async([&] { return client.post_json(server.url(), "{\"n\":2}"); });
  ASSERT_TRUE(again) << again.error().debug();
  EXPECT_EQ(again->body, "{\"n\":2}");
  // The pruned connection is not reused: the second call counts as a new connection.
  EXPECT_EQ(server.connections(), 2);
}

TEST_P(HttpClientCalls, FollowsRedirects) {
  TestServer server([](const TestRequest& request) {
    if (request.target == "/see-other") return reply(302, "Found", "", "Location: /final\r\n");
    if (request.target == "/temporary") return reply(307, "Temporary Redirect", "", "Location: /final\r\n");
    if (request.target.starts_with("/loop")) return reply(302, "Found", "", "Location: /loop\r\n");
    return reply(200, "OK", request.method + " " + request.body);
  });
  auto client = make_client();
  const struct {
    const char* path;
    const char* body;  // what /final answered: its method and the body it received
  } cases[] = {{"/see-other", "GET "}, {"/temporary", "POST {\"a\":1}"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto response = run_async([&] { return client.post_json(server.url(c.path), "{\"a\":1}"); });
    ASSERT_TRUE(response) << response.error().debug();
    EXPECT_EQ(response->head.status, 200);
    EXPECT_EQ(response->body, c.body);
  }
  // /loop redirects to itself, so the call ends with kind Redirect, not a connection failure.
  auto looped = run_async([&] { return client.post_json(server.url("/loop"), "{}"); });
  ASSERT_FALSE(looped);
  EXPECT_EQ(looped.error().kind(), ClientError::Kind::Redirect);
  EXPECT_FALSE(looped.error().is_connect());
}

TEST_P(HttpClientCalls, RefusedConnectionIsAConnectionFailure) {
  auto client = make_client({.total_timeout = 5s, .connect_timeout = 2s});
  // free_port supplies a port with no listener, so the connection is refused rather than timed
  // out.
  const auto url = "http://127.0.0.1:" + std::to_string(e2e::free_port()) + "/v1";
  auto response = run_async([&] { return client.post_json(url, "{}"); });
  ASSERT_FALSE(response);
  const auto& error = response.error();
  EXPECT_TRUE(error.is_connect());
  EXPECT_FALSE(error.is_timeout());
  EXPECT_FALSE(error.is_body());
  EXPECT_EQ(error.display(), "could not connect to " + url);
  ASSERT_FALSE(error.causes().empty());
  EXPECT_NE(chain(error).find(" \u2192 "), std::string::npos);
  // debug() names the kind; display() carries only the user-facing text checked above.
  EXPECT_NE(error.debug().find("kind: Connect"), std::string::npos);
}

TEST_P(HttpClientCalls, SilentServerHitsTheTotalLimitAsATimeout) {
  TestServer server([](const TestRequest&) { return TestReply{.hang = true}; });
  // The connection succeeds, so connect_timeout never applies. Only the 500 ms total limit ends
  // the call.
  auto client = make_client({.total_timeout = 500ms, .connect_timeout = 2s});
  const auto started = std::chrono::steady_clock::now();
  auto response = run_async([&] { return client.post_json(server.url("/slow"), "{}"); });
  ASSERT_FALSE(response);
  EXPECT_TRUE(response.error().is_timeout());
  EXPECT_FALSE(response.error().is_connect());
  EXPECT_EQ(response.error().kind(), ClientError::Kind::Request);
  EXPECT_EQ(response.error().display(), "request to " + server.url("/slow") + " timed out");
  // The 3 s bound shows the total limit, not some longer default, ended the call.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
}

TEST_P(HttpClientCalls, RejectsWhatCannotBeSent) {
  TestServer server(echo);
  auto client = make_client();
  const struct {
    const char* name;
    std::string url;
    http::HeaderList headers;
    ClientError::Kind kind;
  } cases[] = {
      {"not a URL", "not a url", {}, ClientError::Kind::Build},
      {"unsupported scheme", "ftp://127.0.0.1/x", {}, ClientError::Kind::Build},
      {"header value with a line break", server.url(), {{"x-a", "1\r\nx-b: 2"}}, ClientError::Kind::Build},
      {"header name with a blank", server.url(), {{"x a", "1"}}, ClientError::Kind::Build},
  };
  // All four cases fail before anything is sent; the server saw no request.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto response = run_async([&] { return client.post_json(c.url, "{}", c.headers); });
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind(), c.kind) << response.error().debug();
  }
  EXPECT_TRUE(server.requests().empty());

  // A total limit of zero fails the call as a timeout.
  auto no_time = make_client({.total_timeout = 0s});
  auto response = run_async([&] { return no_time.post_json(server.url(), "{}"); });
  ASSERT_FALSE(response);
  EXPECT_TRUE(response.error().is_timeout());
}

TEST_P(HttpClientCalls, ServerClosingWithoutAnswerIsNoConnectionFailure) {
  // The server closes without sending anything. That counts as neither a connect failure nor a
  // timeout, but a Request error.
  TestServer server([](const TestRequest&) { return TestReply{.close = true}; });
  auto client = make_client();
  auto response = run_async([&] { return client.post_json(server.url(), "{}"); });
  ASSERT_FALSE(response);
  EXPECT_FALSE(response.error().is_connect());
  EXPECT_FALSE(response.error().is_timeout());
  EXPECT_EQ(response.error().kind(), ClientError::Kind::Request);
}

TEST_P(HttpClientCalls, HonoursProxyVariablesInUpperCase) {
  // The proxy answers itself; it sees the absolute URL of the target.
  TestServer proxy([](const TestRequest& request) { return reply(200, "OK", "via proxy " + request.target); });
  TestServer direct(echo);
  // Clears the lower-case and ALL_PROXY variables so only HTTP_PROXY and NO_PROXY decide.
  ScopedEnv lower_http("http_proxy", nullptr), lower_all("all_proxy", nullptr), all("ALL_PROXY", nullptr);
  ScopedEnv lower_no("no_proxy", nullptr);
  ScopedEnv http_proxy("HTTP_PROXY", proxy.url().c_str());
  ScopedEnv no_proxy("NO_PROXY", "localhost,127.0.0.1");
  auto client = make_client();

  // upstream.invalid is never resolved; the request goes to the proxy, which sees the absolute URL
  // as its target.
  auto proxied = run_async([&] { return client.post_json("http://upstream.invalid/v1", "{}"); });
  ASSERT_TRUE(proxied) << proxied.error().debug();
  EXPECT_EQ(proxied->body, "via proxy http://upstream.invalid/v1");

  auto bypassed = run_async([&] { return client.post_json(direct.url("/x"), "{\"d\":1}"); });
  ASSERT_TRUE(bypassed) << bypassed.error().debug();
  EXPECT_EQ(bypassed->body, "{\"d\":1}");
}

TEST_P(HttpClientCalls, ProxyChoiceFollowsTheScheme) {
  const struct {
    std::vector<std::pair<const char*, const char*>> env;
    const char* url;
    const char* proxy;
  } cases[] = {
      {{{"HTTP_PROXY", "http://upper:1"}}, "http://a/", "http://upper:1"},
      {{{"http_proxy", "http://lower:1"}, {"HTTP_PROXY", "http://upper:1"}}, "http://a/", "http://lower:1"},
      {{{"HTTP_PROXY", "http://p:1"}}, "https://a/", ""},
      {{{"HTTPS_PROXY", "http://s:1"}}, "HTTPS://a/", "http://s:1"},
      {{{"ALL_PROXY", "socks5://all:1"}, {"https_proxy", "http://s:1"}}, "http://a/", "socks5://all:1"},
      {{{"all_proxy", "socks5://all:1"}, {"https_proxy", "http://s:1"}}, "https://a/", "http://s:1"},
      {{{"http_proxy", ""}, {"HTTP_PROXY", "http://upper:1"}}, "http://a/", "http://upper:1"},
      {{}, "http://a/", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // from takes a lookup that returns nullptr for unset names; here it serves only the current
    // row's pairs.
    const auto env = http::ProxyEnvironment::from([&](const char* name) -> const char* {
      for (const auto& [key, value] : c.env)
        if (std::string_view(key) == name) return value;
      return nullptr;
    });
    EXPECT_EQ(env.proxy_for(c.url), c.proxy);
  }
  // no_proxy returns the NO_PROXY value as given.
  EXPECT_EQ(http::ProxyEnvironment::from([](const char* name) -> const char* {
              return std::string_view(name) == "NO_PROXY" ? "a,b" : nullptr;
            }).no_proxy(),
            "a,b");
}

TEST_P(HttpClientCalls, HundredsOfConcurrentCallsShareThePool) {
  TestServer server(echo);
  // Three transport threads carry 300 simultaneous calls. Each call's body is unique, so a reply
  // handed to the wrong call does not count.
  auto client = make_client({.total_timeout = 20s, .transport_threads = 3});
  constexpr int calls = 300;
  int matched = run_async(
      [&]() -> asio::awaitable<int> {
        auto executor = co_await asio::this_coro::executor;
        std::atomic<int> ok{0};
        std::vector<std::future<void>> done;
        for (int i = 0; i < calls; ++i) {
          done.push_back(asio::co_spawn(
              executor,
              [&, i]() -> asio::awaitable<void> {
                const auto body = "{\"n\":" + std::to_string(i) + "}";
                auto response = co_await client.post_json(server.url(), body);
                if (response && response->body == body) ++ok;
              },
              asio::use_future));
        }
        asio::steady_timer timer(executor);
        // Futures are polled with a 5 ms coroutine timer instead of a blocking wait, so the
        // executor stays free to run the calls.
        while (std::any_of(done.begin(), done.end(),
                           [](auto& f) { return f.wait_for(0s) != std::future_status::ready; })) {
          timer.expires_after(5ms);
          co_await timer.async_wait(asio::use_awaitable);
        }
        co_return ok.load();
      },
      4);
  EXPECT_EQ(matched, calls);
  EXPECT_LE(server.connections(), calls);
  // A second round reuses what the pool kept.
  const int before = server.connections();
  // A further call after the round opens no new connection.
  auto again = run_async([&] { return client.post_json(server.url(), "{}"); });
  ASSERT_TRUE(again);
  EXPECT_EQ(server.connections(), before);
}

TEST_P(HttpClientCalls, CancelledCallStopsItsTransfer) {
  using namespace boost::asio::experimental::awaitable_operators;
  TestServer server([](const TestRequest&) { return TestReply{.hang = true}; });
  auto client = make_client({.total_timeout = 30s});
  const auto started = std::chrono::steady_clock::now();
  auto winner = run_async([&]() -> asio::awaitable<std::size_t> {
    asio::steady_timer timer(co_await asio::this_coro::executor, 100ms);
    // The call races a 100 ms timer. Index 1 means the timer won and the call was cancelled.
    auto result = co_await (client.post_json(server.url(), "{}") || timer.async_wait(asio::use_awaitable));
    co_return result.index();
  });
  EXPECT_EQ(winner, 1u);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  // The cancelled call's connection must be closed from the client side rather than kept for the
  // pool.
  EXPECT_TRUE(server.wait_until([&] { return server.closed_by_client() == 1; }));
}

// What a server session does when its client leaves: the signal bound to the request's coroutine
// takes the call off at once, closes its connection (it is never pooled half-used) and frees its
// descriptor, whether the call waits for a whole reply or for the head of a streamed one.
TEST_P(HttpClientCalls, TerminalCancellationEndsTheCallAndClosesItsConnection) {
  for (const bool streamed : {false, true}) {
    SCOPED_TRACE(streamed ? "streamed" : "whole");
    // The first request warms the engine up and leaves no pooled connection; the next one hangs.
    TestServer server([](const TestRequest& request) {
      // The first call gets "Connection: close", so no pooled socket is counted in the descriptor
      // baseline taken below.
      if (request.connection == 1) return reply(200, "OK", "{}", "Connection: close\r\n");
      return TestReply{.hang = true};
    });
    auto client = make_client({.total_timeout = 60s});
    ASSERT_TRUE(run_async([&] { return client.post_json(server.url(), "{}"); }));
    ASSERT_TRUE(server.wait_until([&] { return server.closed_by_client() == 1; }));
    // Baseline of open descriptors with the engine already started.
    const std::size_t idle = open_descriptors();

    bool cancelled = false;
    // Ready once the second, hanging request has reached the server, so cancellation strikes
    // mid-call.
    const auto ready = [&] { return server.requests().size() == 2; };
    if (streamed) {
      auto response = run_until_left([&] { return client.post_json_streamed(server.url(), "{}"); }, server, ready);
      cancelled = !response && response.error().is_cancelled();
    } else {
      auto response = run_until_left([&] { return client.post_json(server.url(), "{}"); }, server, ready);
      cancelled = !response && response.error().is_cancelled();
    }
    EXPECT_TRUE(cancelled);
    EXPECT_TRUE(server.wait_until([&] { return server.closed_by_client() == 2; }));
    // Descriptors must fall back to the baseline, and the client must track no call in flight.
    EXPECT_TRUE(eventually([&] { return open_descriptors() <= idle; })) << open_descriptors() << " > " << idle;
    EXPECT_EQ(client.calls_in_flight(), 0u);
  }
}

// A peer that closes before the blank line ending its head has sent no reply, whatever the status
// line said; libcurl itself lets such an exchange end without an error.
TEST_P(HttpClientCalls, CutOffHeadIsAFailedRequestNotAReply) {
  // Three cut-off heads: a status line alone, a header cut mid-name, and a 503 whose blank line
  // never comes.
  const std::vector<std::string> heads = {
      "HTTP/1.1 200 OK\r\n",
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Len",
      "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 10\r\n",
  };
  for (const auto& head : heads) {
    SCOPED_TRACE(head);
    TestServer server([&](const TestRequest&) { return TestReply{.parts = {head}, .close = true}; });
    auto client = make_client({.total_timeout = 30s});
    auto whole = run_async([&] { return client.post_json(server.url(), "{}"); });
    ASSERT_FALSE(whole);
    EXPECT_EQ(whole.error().kind(), ClientError::Kind::Request);
    EXPECT_FALSE(whole.error().is_body());
    // The cause text is exact. None of these counts as a body error, whatever status the partial
    // head claimed.
    EXPECT_EQ(chain(whole.error()),
              "request to " + server.url() + " failed \u2192 connection closed before the response head was complete");
    auto streamed = run_async([&] { return client.post_json_streamed(server.url(), "{}"); });
    ASSERT_FALSE(streamed);
    EXPECT_EQ(streamed.error().kind(), ClientError::Kind::Request);
  }
}

TEST_P(HttpClientCalls, CallOutlivesTheClientHandle) {
  TestServer server([](const TestRequest& request) {
    TestReply answer = reply(200, "OK", request.body);
    // The empty first part followed by the gap holds the real reply back by 100 ms.
    answer.parts.insert(answer.parts.begin(), "");  // the gap before the real reply
    answer.gap = 100ms;
    return answer;
  });
  std::optional<HttpClient> client = make_client();
  auto response = run_async([&]() -> asio::awaitable<std::expected<http::ClientResponse, ClientError>> {
    auto call = client->post_json(server.url(), "{\"kept\":true}");
    // The client handle is destroyed before the call is awaited; the call still completes with the
    // echoed body.
    client.reset();
    co_return co_await std::move(call);
  });
  ASSERT_TRUE(response) << response.error().debug();
  EXPECT_EQ(response->body, "{\"kept\":true}");
}

TEST_P(HttpClientCalls, LibcurlRemarksGoThroughTheLogFacility) {
  TestServer server(echo);
  // Captures every level down to Trace, so libcurl's verbose remarks are included.
  auto capture = std::make_shared<log::CaptureDispatcher>(log::Level::Trace);
  log::set_dispatcher(capture);
  auto client = make_client();
  auto response = run_async([&] { return client.post_json(server.url(), "{}", {{"authorization", "Bearer secret"}}); });
  // The dispatcher is removed right after the call, before any assertion can return early.
  log::set_dispatcher(nullptr);
  ASSERT_TRUE(response);
  bool from_curl = false;
  for (const auto& event : capture->events()) {
    from_curl |= event.target == "libcurl";
    // No captured line may contain the authorization token's value.
    EXPECT_EQ(event.message.find("secret"), std::string::npos);
  }
  EXPECT_TRUE(from_curl);
}

INSTANTIATE_TEST_SUITE_P(CallSites, HttpClientCalls, ::testing::Values(CallSite::PrivateContext, CallSite::RuntimeLoop),
                         call_site_name);

// Start-up reports the failure alone, so its text carries the cause.
TEST(HttpClientCreate, FailureToBuildTheClientSaysWhy) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers need descriptors of their own to check the failure as it is made";
#endif
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit none = saved;
  // Only the soft limit is lowered. The saved limits are restored before any assertion can return
  // early, so later tests get descriptors again.
  none.rlim_cur = 0;  // no new descriptor for the client's event queues
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
  auto client = HttpClient::create({.transport_threads = 1});
  ::setrlimit(RLIMIT_NOFILE, &saved);
  ASSERT_FALSE(client);
  const std::string text = client.error().display();
  const std::string_view prefix = "the HTTP client could not be built: ";
  ASSERT_TRUE(text.starts_with(prefix)) << text;
  // The display text must carry the operating system's reason for the failure after the fixed
  // prefix.
  EXPECT_NE(text.find("Too many open files"), std::string::npos) << text;
}
