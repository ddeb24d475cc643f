/*
 * Tests relay_refused_stream, which turns a peer's refusal of a streamed request into one JSON
 * reply. It reads the error body up to a byte limit and returns it whole with the peer's status.
 * Once the body passes the limit or the source fails, it returns a 502 error instead. The
 * PeerTexts value decides whether the error wording names the upstream or the local LLM.
 */
#include "chat/refused_stream.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/client_calls.hpp"
#include "support/server_harness.hpp"

namespace quorvane {
namespace {

using http::testing::AtHandSource;
using http::testing::EndlessSource;
using http::testing::PullCounter;
using quorvane::testing::run_async;

constexpr const char* kUrl = "http://peer.test/v1/chat/completions";

// Runs relay_refused_stream through run_async; the status defaults to 429 and the wording to the
// upstream's.
RoadResult relay(std::unique_ptr<http::BodySource> body, std::size_t limit, int status = 429,
                 PeerTexts texts = kUpstreamTexts) {
  return run_async([&] { return relay_refused_stream(status, std::move(body), texts, kUrl, limit); });
}

std::string whole_text(const http::Response& response) { return std::get<std::string>(response.body); }

TEST(RefusedStream, ErrorBodyUpToTheLimitIsRelayedWhole) {
  const std::vector<std::string> pieces = {R"({"error":)", R"({"message":"slow down"})", "}"};
  std::string sent;
  for (const auto& piece : pieces) sent += piece;
  // A limit equal to the body's size is allowed, and the reply carries only a content-type header.
  auto reply = relay(std::make_unique<AtHandSource>(pieces, false), sent.size());
  ASSERT_TRUE(reply) << reply.error().display();
  EXPECT_EQ(reply->status, 429);
  EXPECT_EQ(reply->headers.get("content-type"), "application/json");
  EXPECT_EQ(reply->headers.size(), 1u);
  EXPECT_EQ(whole_text(*reply), sent);

  // An empty body with a zero limit still relays the peer's status, here 503.
  auto empty = relay(std::make_unique<AtHandSource>(std::vector<std::string>{}, false), 0, 503);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->status, 503);
  EXPECT_EQ(whole_text(*empty), "");
}

TEST(RefusedStream, ErrorBodyPastTheLimitOrCutShortIsAnUnreadableReply) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    bool fail_at_end;
    PeerTexts texts;
    std::string message;
  } cases[] = {
      {"one byte past", {"12345", "67890", "X"}, false, kUpstreamTexts,
       std::string("Upstream error: Failed to read upstream response: reading the response body from ") + kUrl +
           " failed"},
      {"one piece past", {"12345678901"}, false, kLocalLlmTexts,
       std::string("Upstream error: Failed to read local LLM response: reading the response body from ") + kUrl +
           " failed"},
      {"cut short", {"12345"}, true, kLocalLlmTexts, "Upstream error: Failed to read local LLM response: the source broke"},
  };
  // With a limit of 10, 5 + 5 bytes fit and the extra byte fails, and a single 11-byte piece fails
  // the same way. A broken source passes its own message through. The 500 given in is never shown,
  // because every failure is a 502.
  for (const auto& c : cases) {
    auto reply = relay(std::make_unique<AtHandSource>(c.pieces, c.fail_at_end), 10, 500, c.texts);
    ASSERT_FALSE(reply) << c.name;
    EXPECT_EQ(reply.error().status(), 502) << c.name;
    EXPECT_EQ(reply.error().display(), c.message) << c.name;
  }
}

TEST(RefusedStream, EndlessErrorBodyIsDroppedAtTheLimit) {
  auto counter = std::make_shared<PullCounter>();
  constexpr std::size_t kPiece = 64 * 1024;
  // The allowance is sixteen of the source's 64 KiB pieces.
  auto reply = relay(std::make_unique<EndlessSource>(counter), 16 * kPiece);
  ASSERT_FALSE(reply);
  // Sixteen pieces fill the allowance and the seventeenth passes it: nothing more is pulled, and
  // the source is gone with the answer.
  EXPECT_EQ(counter->pulls.load(), 17);
  EXPECT_EQ(counter->live.load(), 0);
}

}  // namespace
}  // namespace quorvane
