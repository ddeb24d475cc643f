/*
 * Checks the one log line that spawn_tcp_probe writes for each address: Info when a connection is
 * made, and Error with the failure text or the time limit when it is not. The fixture sends the
 * log dispatcher to a capture for each test and resets it afterwards. probe() spawns every address
 * on the shared io_context and runs it until all probes end, so the captured events are complete
 * when they are read. Listeners bind port 0 on loopback, so the system picks a free port and tests
 * never collide on a fixed one.
 */
#include "chat/tcp_probe.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <memory>
#include <string>
#include <vector>

#include "support/log_capture.hpp"

namespace quorvane {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

class TcpProbeTest : public ::testing::Test {
 protected:
  // The dispatcher is set before any probe is spawned, so every event lands in this test's
  // capture; TearDown clears it so later tests don't log into it.
  void SetUp() override { log::set_dispatcher(capture_); }
  void TearDown() override { log::set_dispatcher(nullptr); }

  // Runs the probes to their end and returns the log lines they wrote.
  std::vector<log::CapturedEvent> probe(const std::vector<std::string>& addresses, std::chrono::milliseconds limit) {
    // All probes share io_, so run() returns only once every spawned probe has ended; events
    // appear in order of completion, not in the order of the addresses.
    for (const auto& address : addresses) spawn_tcp_probe(io_.get_executor(), address, limit);
    io_.run();
    return capture_->events();
  }

  // The acceptor listens on a fresh loopback port and closes when the function returns, so the
  // returned port is expected to have no listener and a connect to it to be refused.
  static std::uint16_t closed_port(asio::io_context& io) {
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    return acceptor.local_endpoint().port();
  }

  asio::io_context io_;
  std::shared_ptr<log::CaptureDispatcher> capture_ = std::make_shared<log::CaptureDispatcher>();
};

// The acceptor never calls accept; the handshake completes in the listen backlog, which is enough
// for the probe to count the host as reachable.
TEST_F(TcpProbeTest, ReachableHostLogsInfoWithArrow) {
  tcp::acceptor acceptor(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  std::string address = "127.0.0.1:" + std::to_string(acceptor.local_endpoint().port());
  auto events = probe({address}, 2000ms);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, log::Level::Info);
  EXPECT_EQ(events[0].target, "quorvane::server");
  EXPECT_EQ(events[0].message, "TCP probe " + address + " \xE2\x86\x92 reachable");
}

// The IPv6 listener is added only when opening, binding and listening all succeed, so on a host
// without IPv6 loopback the test checks the name lookup alone and expects one event instead of
// two.
TEST_F(TcpProbeTest, NameLookupAndBracketedLiteralReachTheHost) {
  tcp::acceptor v4(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  std::string by_name = "localhost:" + std::to_string(v4.local_endpoint().port());
  std::vector<std::string> addresses{by_name};
  boost::system::error_code ec;
  tcp::acceptor v6(io_);
  v6.open(tcp::v6(), ec);
  if (!ec) v6.bind(tcp::endpoint(asio::ip::address_v6::loopback(), 0), ec);
  if (!ec) v6.listen(asio::socket_base::max_listen_connections, ec);
  if (!ec) addresses.push_back("[::1]:" + std::to_string(v6.local_endpoint().port()));
  auto events = probe(addresses, 2000ms);
  ASSERT_EQ(events.size(), addresses.size());
  for (const auto& address : addresses)
    EXPECT_TRUE(capture_->contains(log::Level::Info, "TCP probe " + address + " \xE2\x86\x92 reachable")) << address;
}

// The three inputs fail at different stages: a refused connect, a port text that is not a number,
// and an address with no port part. Each must produce its own Error line.
TEST_F(TcpProbeTest, FailuresLogTheErrorText) {
  std::string refused = "127.0.0.1:" + std::to_string(closed_port(io_));
  auto events = probe({refused, "127.0.0.1:notaport", "no-port-here"}, 2000ms);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_TRUE(capture_->contains(log::Level::Error, "TCP probe " + refused + " \xE2\x86\x92 unreachable: Connection refused (os error 111)"));
  EXPECT_TRUE(capture_->contains(log::Level::Error, "TCP probe 127.0.0.1:notaport \xE2\x86\x92 unreachable: invalid port value"));
  EXPECT_TRUE(capture_->contains(log::Level::Error, "TCP probe no-port-here \xE2\x86\x92 unreachable: invalid socket address"));
}

TEST_F(TcpProbeTest, SilentHostTimesOutAtTheLimit) {
  // A listener that never accepts and whose backlog is full drops further SYNs unanswered.
  tcp::acceptor acceptor(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  acceptor.listen(0);
  auto port = acceptor.local_endpoint().port();
  std::vector<std::unique_ptr<tcp::socket>> fillers;
  for (int i = 0; i < 4; ++i) {
    auto socket = std::make_unique<tcp::socket>(io_);
    socket->async_connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), [](boost::system::error_code) {});
    fillers.push_back(std::move(socket));
  }
  std::string address = "127.0.0.1:" + std::to_string(port);
  spawn_tcp_probe(io_.get_executor(), address, 300ms);
  // Steps the loop one handler at a time and stops at the probe's first event; a plain run() would
  // also wait on the filler connects, which may stay pending while the backlog is full.
  while (capture_->events().empty() && io_.run_one() > 0) {
  }
  // Closing the fillers cancels their pending connects, so the final run() can return.
  for (auto& socket : fillers) socket->close();
  io_.run();
  auto events = capture_->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, log::Level::Error);
  // The 300 ms limit is printed in seconds with one decimal, as 0.3s.
  EXPECT_EQ(events[0].message, "TCP probe " + address + " \xE2\x86\x92 timed out (0.3s)");
}

}  // namespace
}  // namespace quorvane
