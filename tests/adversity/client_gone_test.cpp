// Clients that leave before their reply, at each phase of a chat request, over both protocols:
// the proxy drops the peer call at once (the peer sees its connection closed), its descriptors
// come back to idle, and nothing is logged as an error. A stream left mid-way ends at the upstream
// at once, over HTTP/2 over TLS as over HTTP/1.1. And under a low descriptor limit, one
// connection that opened many streams and left takes nothing from the clients after it.

#include <gtest/gtest.h>

#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <arpa/inet.h>
#include <netinet/in.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http_call.hpp"
#include "proxy_process.hpp"
#include "support/chat_requests.hpp"
#include "support/process_figures.hpp"
#include "support/scripted_peer.hpp"
#include "support/server_harness.hpp"
#include "stand_in_peers.hpp"
#include "tls_http2_peer.hpp"

namespace quorvane::e2e {
namespace {

using HoldingPeer = quorvane::testing::TestServer;
using quorvane::testing::chat_body;
using quorvane::testing::eventually;
using quorvane::testing::is_classification;
using quorvane::testing::kLocalModel;
using quorvane::testing::open_descriptors;
using quorvane::testing::TestReply;
using quorvane::testing::TestRequest;
using H2Client = quorvane::http::testing::Http2Client;

constexpr std::size_t kClients = 16;
// The proxy runs two loops; each may make, on first use, a curl engine for each of its two
// clients, with a wake-up pair of descriptors each.
constexpr unsigned kLoops = 2;
constexpr std::size_t kIdleSlack = kLoops * 2 * 2 + 4;

std::string completion(const std::string& content) {
  return R"({"id":"c1","object":"chat.completion","created":1,"model":"m","choices":[{"index":0,"message":)"
         R"({"role":"assistant","content":)" +
         nlohmann::json(content).dump() + R"(},"finish_reason":"stop"}],"usage":{"prompt_tokens":1,"completion_tokens":1,"total_tokens":2}})";
}

// Answered at once and not kept: a pooled connection would look like a descriptor held.
TestReply answer_and_close(const std::string& body) {
  return TestReply{{quorvane::testing::response_text(200, "OK", body, "Content-Type: application/json\r\nConnection: close\r\n")},
                   std::chrono::milliseconds(0), false, true};
}

TestReply hold(const TestRequest&) { return TestReply{.hang = true}; }

// The phases a request can be left in, by what it sends and which peer holds it.
struct Phase {
  const char* name;
  std::string body;
  bool classification_held;  // the local model holds the classification call
  bool upstream_holds;       // else the local model holds the forward
};

std::vector<Phase> phases() {
  return {
      {"classification", chat_body("gpt-4o", false), true, false},
      {"non-streamed, waiting for the upstream", chat_body("gpt-4o", false), false, true},
      {"non-streamed, waiting for the local model", chat_body(kLocalModel, false), false, false},
      {"streamed, waiting for the upstream's head", chat_body("gpt-4o", true), false, true},
      {"streamed, waiting for the local model's head", chat_body(kLocalModel, true), false, false},
  };
}

enum class Leave { Http1Close, Http1Reset, Http2ResetStream, Http2CloseConnection };

const char* leave_name(Leave leave) {
  switch (leave) {
    case Leave::Http1Close: return "HTTP/1.1 close";
    case Leave::Http1Reset: return "HTTP/1.1 reset";
    case Leave::Http2ResetStream: return "HTTP/2 RST_STREAM";
    case Leave::Http2CloseConnection: return "HTTP/2 connection closed";
  }
  return "?";
}

// A raw HTTP/1.1 client that sends one request and can leave with a FIN or a reset.
class RawHttp1 {
 public:
  RawHttp1(std::uint16_t port, const std::string& body) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    const std::string request = "POST /v1/chat/completions HTTP/1.1\r\nhost: test\r\ncontent-type: application/json\r\n"
                                "content-length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    if (connected_) connected_ = ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
  }
  ~RawHttp1() { leave(false); }
  bool connected() const { return connected_; }
  // Reads until what arrived holds `text`; false when the connection ends or the wait limit passes.
  bool read_until(std::string_view text) {
    const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    char buffer[4096];
    while (received_.find(text) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd pfd{fd_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) return false;
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      received_.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }
  void leave(bool reset) {
    if (fd_ < 0) return;
    if (reset) {
      linger abort{1, 0};
      ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
    ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::string received_;
};

std::vector<std::pair<std::string, std::string>> json_headers() { return {{"content-type", "application/json"}}; }

class ClientGone : public ::testing::Test {
 protected:
  void TearDown() override {
    if (HasFailure() && proxy_) std::fprintf(stderr, "proxy output:\n%s\n", proxy_->out().c_str());
  }

  // The proxy on two processors, so that it runs two loops.
  void start(const HoldingPeer& local, const HoldingPeer& upstream) {
    start_on(kLoops, "server:\n  bind: \"127.0.0.1:0\"\n  upstream-url: \"" + upstream.url("/v1") +
                         "\"\n  upstream-timeout-secs: 120\nllm:\n  endpoint: \"" + local.url("/v1/chat/completions") +
                         "\"\n  timeout-secs: 120\n");
  }

  // The proxy on `loops` processors, so that it runs that many loops.
  void start_on(unsigned loops, const std::string& config,
                std::map<std::string, std::optional<std::string>> env = {}) {
    cpu_set_t saved, chosen;
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    CPU_ZERO(&chosen);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < static_cast<int>(loops); ++cpu)
      if (CPU_ISSET(cpu, &saved)) {
        CPU_SET(cpu, &chosen);
        ++taken;
      }
    ASSERT_EQ(sched_setaffinity(0, sizeof chosen, &chosen), 0);
    env.emplace("NO_COLOR", "1");
    proxy_ = start_proxy(config, ProcessOptions{.env = std::move(env)});
    sched_setaffinity(0, sizeof saved, &saved);
    ASSERT_NE(proxy_, nullptr);
  }

  std::vector<std::string> error_lines() const {
    std::vector<std::string> found;
    std::istringstream lines(proxy_->out());
    for (std::string line; std::getline(lines, line);)
      if (line.find(" ERROR ") != std::string::npos || line.find(" WARN ") != std::string::npos) found.push_back(line);
    return found;
  }

  template <typename Upstream>
  void cancel_every_other_call(Upstream& upstream) {
    constexpr std::size_t kCalls = 7;
    upstream.set_replies([](const ReceivedRequest& request) {
      PeerReply reply;
      reply.headers = {{"content-type", "text/event-stream"}};
      if (request.body.find("(cut)") != std::string::npos) {
        // More than the proxy's stream buffer holds, then silence until the call is dropped.
        reply.chunks.assign(24, "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"" +
                                    std::string(16 * 1024, 'x') + "\"}}]}\n\n");
        reply.hang_after_chunks = true;
      } else {
        reply.generated = GeneratedBody{256 * 1024, 16 * 1024, true};
      }
      return reply;
    });
    const std::size_t idle = open_descriptors(proxy_->pid());
    std::size_t cut = 0;
    for (std::size_t i = 0; i < kCalls; ++i) {
      SCOPED_TRACE("call " + std::to_string(i));
      const std::string text = "design a cache layer, part " + std::to_string(i);
      if (i % 2 == 1) {
        RawHttp1 client(proxy_->port(), chat_body("gpt-4o", true, text + " (cut)"));
        ASSERT_TRUE(client.connected());
        ASSERT_TRUE(client.read_until("data: ")) << "the stream began";
        client.leave(false);
        ++cut;
        // Before the next call starts, which would carry a reset that is still waiting.
        ASSERT_TRUE(upstream.wait_for_abandoned(cut, kWaitLimit)) << upstream.abandoned_streams() << " ended";
        continue;
      }
      const auto reply = http_call("POST", proxy_->url("/v1/chat/completions"), chat_body("gpt-4o", true, text),
                                   json_headers());
      ASSERT_EQ(reply.status, 200) << reply.error << reply.body;
      const auto sent = upstream.wait_for_sent(text + "\"", kWaitLimit);
      ASSERT_TRUE(sent && sent->sent);
      EXPECT_EQ(sha256_hex(reply.body), sent->sent->sha256) << reply.body.size() << " of " << sent->sent->bytes;
    }
    EXPECT_EQ(upstream.received().size(), kCalls);
    EXPECT_EQ(upstream.connections(), 1 + cut);
    EXPECT_TRUE(eventually([&] { return open_descriptors(proxy_->pid()) <= idle + kIdleSlack; }, kWaitLimit))
        << open_descriptors(proxy_->pid()) << " descriptors, " << idle << " when idle";
    EXPECT_EQ(error_lines(), std::vector<std::string>{});
  }

  std::unique_ptr<ProxyProcess> proxy_;
};

TEST_F(ClientGone, PeerCallsEndWithTheirClientAtEveryPhase) {
  for (const auto& phase : phases()) {
    for (const Leave leave : {Leave::Http1Close, Leave::Http1Reset, Leave::Http2ResetStream, Leave::Http2CloseConnection}) {
      SCOPED_TRACE(std::string(phase.name) + " / " + leave_name(leave));
      HoldingPeer local([&](const TestRequest& request) {
        if (is_classification(request) && !phase.classification_held)
          return answer_and_close(completion(R"({"intent":"ARCHITECTURE","confidence":0.9})"));
        return hold(request);
      });
      HoldingPeer upstream(hold);
      start(local, upstream);
      if (!proxy_) return;
      const std::size_t idle = open_descriptors(proxy_->pid());
      HoldingPeer& holder = phase.upstream_holds ? upstream : local;
      const auto all_held = [&] { return holder.requests().size() >= kClients; };

      if (leave == Leave::Http1Close || leave == Leave::Http1Reset) {
        std::vector<std::unique_ptr<RawHttp1>> clients;
        for (std::size_t i = 0; i < kClients; ++i) {
          clients.push_back(std::make_unique<RawHttp1>(proxy_->port(), phase.body));
          ASSERT_TRUE(clients.back()->connected());
        }
        ASSERT_TRUE(holder.wait_until(all_held, kWaitLimit));
        for (auto& client : clients) client->leave(leave == Leave::Http1Reset);
      } else {
        H2Client client(proxy_->port());
        std::vector<std::int32_t> streams;
        for (std::size_t i = 0; i < kClients; ++i)
          streams.push_back(client.submit("POST", "/v1/chat/completions", json_headers(), phase.body));
        ASSERT_TRUE(client.pump_until(all_held, kWaitLimit));
        if (leave == Leave::Http2ResetStream) {
          for (const auto id : streams) client.reset(id);
          client.flush();
          ASSERT_TRUE(holder.wait_until([&] { return holder.closed_by_client() == static_cast<int>(kClients); }, kWaitLimit));
          // The connection itself stays usable.
          const auto health = client.submit("GET", "/health");
          EXPECT_TRUE(client.finish(health, kWaitLimit));
          EXPECT_EQ(client.streams[health].status, 200);
        }
        client.close();
      }

      EXPECT_TRUE(holder.wait_until([&] { return holder.closed_by_client() == static_cast<int>(kClients); }, kWaitLimit))
          << holder.closed_by_client() << " of " << kClients << " held calls closed";
      EXPECT_TRUE(eventually([&] { return open_descriptors(proxy_->pid()) <= idle + kIdleSlack; }, kWaitLimit))
          << open_descriptors(proxy_->pid()) << " descriptors, " << idle << " when idle";
      EXPECT_EQ(holder.requests().size(), kClients) << "nothing was asked again or forwarded after the client left";
      if (phase.classification_held) {
        EXPECT_TRUE(upstream.requests().empty()) << "no fallback forward";
      }
      EXPECT_EQ(error_lines(), std::vector<std::string>{});
      if (HasFailure()) return;
      proxy_.reset();
    }
  }
}

// Streamed calls on one loop (one connection pool), every other one left by its client in the
// middle of its stream. The upstream sees each of those streams end before the next call starts
// (the proxy would otherwise let it produce a reply nobody reads), and the calls that run to their
// end arrive whole and leave their connection pooled for the next one. A reset alone would spare
// the HTTP/2 connection, but libcurl 7.88 sends it only with the connection's next frames, so the
// connection is closed as an HTTP/1.1 one is: one connection, and one more after each cut.
TEST_F(ClientGone, StreamLeftMidwayEndsAtTheUpstreamAtOnce) {
  StandInPeer local;
  const auto config = [&](const std::string& upstream_url) {
    return "server:\n  bind: \"127.0.0.1:0\"\n  upstream-url: \"" + upstream_url +
           "\"\n  upstream-timeout-secs: 120\nllm:\n  endpoint: \"" + local.url("/v1/chat/completions") + "\"\n";
  };
  {
    SCOPED_TRACE("HTTP/2 over TLS upstream");
    TlsHttp2Peer upstream;
    start_on(1, config(upstream.url("/v1")), {{"SSL_CERT_FILE", upstream.certificate_file().string()}});
    if (!proxy_) return;
    cancel_every_other_call(upstream);
    if (HasFailure()) return;
    proxy_.reset();
  }
  {
    SCOPED_TRACE("HTTP/1.1 upstream");
    StandInPeer upstream;
    start_on(1, config(upstream.url("/v1")));
    if (!proxy_) return;
    cancel_every_other_call(upstream);
  }
}

// One HTTP/2 connection opens more chat streams than the descriptor limit allows and leaves; the
// next clients are served as if it had never been there.
TEST_F(ClientGone, ConnectionThatLeftWithManyStreamsStarvesNobody) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers' runtime opens files of its own to tell an object's type and to report, so
  // with the descriptors used up it reports faults that are not there.
  GTEST_SKIP() << "the sanitizer runtime needs descriptors of its own";
#endif
  HoldingPeer local([](const TestRequest&) {
    return answer_and_close(completion(R"({"intent":"ARCHITECTURE","confidence":0.9})"));
  });
  HoldingPeer upstream([](const TestRequest& request) {
    if (request.body.find("after the attack") != std::string::npos) return answer_and_close(completion("fine"));
    return hold(request);
  });
  start(local, upstream);
  ASSERT_NE(proxy_, nullptr);
  const std::size_t idle = open_descriptors(proxy_->pid());
  // Room for a few dozen peer calls beyond what the idle proxy holds.
  const rlim_t limit = idle + 48;
  const rlimit lowered{limit, limit};
  ASSERT_EQ(::prlimit(proxy_->pid(), RLIMIT_NOFILE, &lowered, nullptr), 0) << std::strerror(errno);

  {
    H2Client attacker(proxy_->port());
    for (int i = 0; i < 400; ++i)
      attacker.submit("POST", "/v1/chat/completions", json_headers(), chat_body("gpt-4o", true));
    // Until as many calls as the limit lets through are held.
    attacker.pump_until([&] { return upstream.requests().size() >= 32; }, kWaitLimit);
    ASSERT_GE(upstream.requests().size(), 32u);
    attacker.close();
  }
  const int held = static_cast<int>(upstream.requests().size());
  EXPECT_TRUE(upstream.wait_until([&] { return upstream.closed_by_client() >= held; }, kWaitLimit))
      << upstream.closed_by_client() << " of " << held << " held calls closed";
  EXPECT_TRUE(eventually([&] { return open_descriptors(proxy_->pid()) <= idle + kIdleSlack; }, kWaitLimit))
      << open_descriptors(proxy_->pid()) << " descriptors, " << idle << " when idle";

  for (const auto version : {HttpVersion::Http1, HttpVersion::Http2}) {
    const auto health = http_call("GET", proxy_->url("/health"), {}, {}, version);
    EXPECT_EQ(health.status, 200) << health.error;
    const auto chat = http_call("POST", proxy_->url("/v1/chat/completions"),
                                chat_body("gpt-4o", false, "after the attack"), json_headers(), version);
    EXPECT_EQ(chat.status, 200) << chat.error << chat.body;
  }
}

}  // namespace
}  // namespace quorvane::e2e
