// Hundreds of connections opened and abandoned in every awkward state: half-sent requests,
// garbage, broken HTTP/2 prefaces, replies read half-way. Afterwards the server still serves both
// protocols and has released every handler and body source (the sanitizer build checks the rest).

#include <gtest/gtest.h>

#include "support/server_harness.hpp"

namespace quorvane::http {
namespace {

using namespace testing;

// Counts live handler frames for as long as they exist.
struct LiveGuard {
  explicit LiveGuard(Watched<int>& n) : count(n) { ++count; }
  ~LiveGuard() { --count; }
  Watched<int>& count;
};

void send_raw(std::uint16_t port, std::string_view bytes, bool read_a_little = false) {
  asio::io_context context;
  asio::ip::tcp::socket socket(context);
  socket.connect({asio::ip::make_address("127.0.0.1"), port});
  boost::system::error_code ec;
  asio::write(socket, asio::buffer(bytes), ec);
  if (read_a_little) {
    timeval timeout{2, 0};
    setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::array<char, 512> piece;
    socket.read_some(asio::buffer(piece), ec);
  }
  // Leaves without a word; unread data makes the kernel reset the connection.
}

TEST(HttpServerAbuse, AbandonedConnectionsLeaveTheServerServingAndHoldNothing) {
  auto handlers = std::make_shared<Watched<int>>(0);
  auto sources = std::make_shared<PullCounter>();
  TestServer server(
      [handlers, sources](Request& request) -> asio::awaitable<Response> {
        LiveGuard guard(*handlers);
        if (request.path() == "/endless") co_return Response::streamed(200, std::make_unique<EndlessSource>(sources));
        auto body = co_await collect_body(request, 1 << 20);
        co_return Response::whole(200, "text/plain", body ? "read" : "broken");
      },
      4);
  const std::uint16_t port = server.port();

  for (int i = 0; i < 60; ++i) {
    send_raw(port, "POST /half HTTP/1.1\r\nHost: t\r\nContent-Length: 1000\r\n\r\nonly a little");
    send_raw(port, "GET /half-head");
    send_raw(port, "\x16\x03\x01 not http at all \r\n\r\n\xff\xfe");
    send_raw(port, "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n\x00\x00\x04garbage frames");
    send_raw(port, "PRI * HTTP/2.0\r\n\r\nXX\r\n\r\n");
    send_raw(port, "GET /endless HTTP/1.1\r\nHost: t\r\n\r\n", /*read_a_little=*/true);
  }
  for (int i = 0; i < 40; ++i) {
    Http2Client client(port, 65535, /*auto_window=*/false);
    auto endless = client.submit("GET", "/endless");
    client.submit("POST", "/half", {{"content-length", "100000"}}, std::string(70000, 'u'));
    client.pump_until([&] { return !client.streams[endless].chunks.empty(); }, 2000ms);
    client.close();
  }

  // Still serving, both ways.
  Http1Client h1(port);
  h1.send("GET /ok HTTP/1.1\r\nHost: t\r\n\r\n");
  auto reply = h1.read_reply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body(), "read");
  Http2Client h2(port);
  auto id = h2.submit("GET", "/ok");
  ASSERT_TRUE(h2.finish(id));
  EXPECT_EQ(h2.streams[id].body(), "read");

  h1.close();
  h2.close();
  EXPECT_TRUE(handlers->wait_for(0) && sources->live.wait_for(0))
      << handlers->load() << " handlers and " << sources->live.load() << " body sources still alive";
}

}  // namespace
}  // namespace quorvane::http
