// A client that leaves a streamed reply while its body source waits for the next chunk, in each
// way a client of either protocol leaves: the leaving alone must release the source.

#include <gtest/gtest.h>

#include "support/server_harness.hpp"

namespace quorvane::http {
namespace {

using namespace testing;

enum class Leave { Http1HangUp, Http2Reset, Http2HangUp };

class ClientLeavingMidStream : public ::testing::TestWithParam<Leave> {};

TEST_P(ClientLeavingMidStream, ReleasesTheWaitingBodySource) {
  auto feed = std::make_shared<Feed>();
  TestServer server(fed_stream_handler(feed));
  if (GetParam() == Leave::Http1HangUp) {
    Http1Client client(server.port());
    client.send("GET /events HTTP/1.1\r\nHost: t\r\n\r\n");
    feed->push("first");
    client.read_until("first\r\n");
    client.close();
    EXPECT_TRUE(feed->wait_destroyed());
    return;
  }
  Http2Client client(server.port());
  auto id = client.submit("GET", "/events");
  ASSERT_TRUE(client.pump_until([&] { return feed->attached(); }));
  feed->push("first");
  ASSERT_TRUE(client.pump_until([&] { return client.streams[id].chunks.size() == 1; }));
  if (GetParam() == Leave::Http2Reset) {
    // The connection stays open: the reset of its stream is what releases the source.
    client.reset(id);
    client.flush();
  } else {
    client.close();
  }
  EXPECT_TRUE(feed->wait_destroyed());
}

INSTANTIATE_TEST_SUITE_P(BothProtocols, ClientLeavingMidStream,
                         ::testing::Values(Leave::Http1HangUp, Leave::Http2Reset, Leave::Http2HangUp),
                         [](const auto& info) {
                           switch (info.param) {
                             case Leave::Http1HangUp: return "Http1HangUp";
                             case Leave::Http2Reset: return "Http2Reset";
                             case Leave::Http2HangUp: return "Http2HangUp";
                           }
                           return "";
                         });

}  // namespace
}  // namespace quorvane::http
