// One cleartext HTTP/2 connection whose client floods the proxy with cheap frames and never reads
// a byte of what it is sent: the proxy's memory must stay flat, whether the frames open streams
// beyond the limit or ask for acknowledgements, connection after connection, while other clients
// are served.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

#include "http_call.hpp"
#include "proxy_process.hpp"
#include "support/process_figures.hpp"
#include "support/server_harness.hpp"

namespace quorvane::e2e {
namespace {

constexpr std::string_view kConfig =
    "server:\n"
    "  bind: \"127.0.0.1:0\"\n"
    "  upstream-url: \"http://127.0.0.1:9/v1\"\n"
    "llm:\n"
    "  endpoint: \"http://127.0.0.1:9/v1/chat/completions\"\n"
    "  model: \"x\"\n"
    "image-pipeline:\n"
    "  enabled: false\n";

// What one client may send before it gives up; far beyond what the proxy should take in.
constexpr std::size_t kFloodBytes = 48 * 1024 * 1024;
// A generous ceiling for what one connection may add to the proxy's resident memory.
constexpr long kGrowthCeilingKib = 48 * 1024;

using quorvane::testing::resident_kib;

namespace raw = http::testing::raw_h2;

enum class Flood { RefusedStreams, StreamsBeyondAcknowledgedLimit, Pings };

// The frames of the flood, a batch at a time; stream ids go on rising from one batch to the next.
class FloodFrames {
 public:
  explicit FloodFrames(Flood kind) : kind_(kind) {}
  std::string opening() const {
    std::string bytes = std::string(raw::kPreface) + raw::frame(raw::kSettings, 0, 0, "");
    // Acknowledges the server's settings without reading them: its stream limit is then in force.
    if (kind_ == Flood::StreamsBeyondAcknowledgedLimit) bytes += raw::frame(raw::kSettings, raw::kAck, 0, "");
    return bytes;
  }
  std::string batch() {
    std::string bytes;
    for (int i = 0; i < 1000; ++i) {
      if (kind_ == Flood::Pings) {
        bytes += raw::frame(raw::kPing, 0, 0, "12345678");
      } else {
        bytes += raw::frame(raw::kHeaders, raw::kEndStream | raw::kEndHeaders, next_stream_, health_);
        next_stream_ += 2;
      }
    }
    return bytes;
  }

 private:
  Flood kind_;
  std::string health_ = raw::get_block("/health");
  std::uint32_t next_stream_ = 1;
};

// A client socket with a small receive buffer (so what the proxy sends backs up soon) whose
// writes give up after half a second without progress, which is how a proxy that stopped reading
// shows (a proxy merely slow to read is then looked at early, which only makes the check milder).
int connect_flooder(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int small = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  timeval limit{0, 500 * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends until the flood is all out, the proxy stops reading, or it ends the connection; returns
// the bytes it took.
std::size_t flood(int fd, FloodFrames& frames) {
  std::size_t sent = 0;
  std::string pending = frames.opening();
  while (sent < kFloodBytes) {
    if (pending.empty()) pending = frames.batch();
    ssize_t n = ::send(fd, pending.data(), pending.size(), MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
    pending.erase(0, static_cast<std::size_t>(n));
  }
  return sent;
}

TEST(Http2Flood, ClientThatNeverReadsKeepsTheProxysMemoryFlat) {
  auto proxy = start_proxy(kConfig);
  ASSERT_NE(proxy, nullptr);
  // Every worker loop serves a connection once, so the baseline holds what serving itself costs.
  for (int i = 0; i < 16; ++i)
    ASSERT_EQ(http_call("GET", proxy->url("/health"), {}, {}, HttpVersion::Http2).status, 200);
  const long idle = resident_kib(proxy->pid());
  ASSERT_GT(idle, 0);

  struct Case {
    const char* name;
    Flood kind;
  };
  const Case cases[] = {
      {"streams beyond the limit, sent before the settings were read", Flood::RefusedStreams},
      {"streams beyond the limit, after acknowledging it", Flood::StreamsBeyondAcknowledgedLimit},
      {"pings", Flood::Pings},
      // Once more, so what a connection left behind would add up.
      {"streams beyond the limit again, on a new connection", Flood::RefusedStreams},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int fd = connect_flooder(proxy->port());
    ASSERT_GE(fd, 0);
    FloodFrames frames(c.kind);
    std::size_t sent = flood(fd, frames);
    // The connection is still held open while the proxy's memory is looked at.
    [[maybe_unused]] const long during = resident_kib(proxy->pid());
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_LT(during - idle, kGrowthCeilingKib) << "after " << sent << " bytes of flood";
#endif  // under AddressSanitizer freed memory waits in its quarantine, so the figure says nothing
    if (c.kind == Flood::RefusedStreams) {
      EXPECT_LT(sent, kFloodBytes) << "the proxy never stopped reading";
    }
    // Other clients are served meanwhile.
    EXPECT_EQ(http_call("GET", proxy->url("/health"), {}, {}, HttpVersion::Http2).status, 200);
    ::close(fd);
  }
  EXPECT_TRUE(proxy->running());
}

}  // namespace
}  // namespace quorvane::e2e
