/*
 * Tests UsageTrackingStream, which passes a body source's chunks through unchanged while adding
 * the token counts found in usage data lines to a shared Stats. ScriptedSource plays back fixed
 * chunks and then an end or a FakeFailure. relay() drives the stream in a coroutine on its own
 * io_context, trying try_next before awaiting next, and records the bytes, the chunk count and how
 * the stream ended. The fixture's stats_ is handed to each stream and read back through
 * snapshot(); each relay adds to it, so tests reset it between cases.
 */
#include "chat/usage_tracking_stream.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "support/log_capture.hpp"

namespace quorvane {
namespace {

namespace asio = boost::asio;

// Its display and cause texts are fixed, so the logged disconnect line can be matched word for
// word; only the connect and timeout flags vary between uses.
class FakeFailure final : public http::HttpFailure {
 public:
  FakeFailure(bool connect, bool timeout) : connect_(connect), timeout_(timeout) {}
  std::string display() const override { return "error decoding response body"; }
  std::vector<std::string> causes() const override { return {"connection reset", "os error 104"}; }
  std::string debug() const override { return "FakeFailure"; }
  bool is_connect() const override { return connect_; }
  bool is_timeout() const override { return timeout_; }
  bool is_request_body() const override { return false; }
  bool is_decode() const override { return true; }

 private:
  bool connect_, timeout_;
};

// Yields the given chunks, then the end or a failure; with `at_hand` they can also be taken
// without waiting.
class ScriptedSource final : public http::BodySource {
 public:
  // The chunks go into a deque so that take() can pop from the front in order.
  ScriptedSource(std::vector<std::string> chunks, bool fail_at_end, bool timeout, bool at_hand)
      : chunks_(chunks.begin(), chunks.end()), fail_at_end_(fail_at_end), timeout_(timeout), at_hand_(at_hand) {}
  asio::awaitable<http::BodyPiece> next() override { co_return take(); }
  std::optional<http::BodyPiece> try_next() override {
    // Without at_hand nothing is ever ready, so the reader must await next(); with it, every
    // piece, including the end or the failure, can be taken at once.
    if (!at_hand_) return std::nullopt;
    return take();
  }

 private:
  // Hands out chunks while any remain. After that, every call returns the failure when fail_at_end
  // is set and the end marker otherwise, so a reader that asks again gets the same ending.
  http::BodyPiece take() {
    if (!chunks_.empty()) {
      std::string chunk = std::move(chunks_.front());
      chunks_.pop_front();
      return chunk;
    }
    if (fail_at_end_) return std::unexpected(std::make_unique<FakeFailure>(false, timeout_));
    return std::nullopt;
  }

  std::deque<std::string> chunks_;
  bool fail_at_end_;
  bool timeout_;
  bool at_hand_;
};

// Filled by relay(): bytes and chunks collect every relayed chunk, and at most one of ended or
// failed is set, when the loop stops.
struct Relayed {
  std::string bytes;
  std::size_t chunks = 0;
  bool ended = false;
  bool failed = false;
};

class UsageTrackingStreamTest : public ::testing::Test {
 protected:
  void SetUp() override { log::set_dispatcher(capture_); }
  void TearDown() override { log::set_dispatcher(nullptr); }

  // With `at_hand` the relay is read as a writer reads it when pieces are ready together: one
  // waiting pull, then whatever can be taken without waiting.
  Relayed relay(std::vector<std::string> chunks, bool is_local = false, bool fail_at_end = false, bool timeout = false,
                bool at_hand = false) {
    // The stream writes into the fixture's stats_ under the model name m1, which the per-model
    // checks and log lines look for.
    UsageTrackingStream stream(std::make_unique<ScriptedSource>(std::move(chunks), fail_at_end, timeout, at_hand), "m1",
                               stats_, is_local);
    Relayed out;
    asio::io_context io;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          // A BodyPiece has three outcomes: an error (the outer result is empty), the end (the
          // inner optional is empty), or a chunk. The loop stops on the first two.
          for (;;) {
            // Takes a ready piece without suspending when one is available, as a writer draining a
            // burst would, and awaits next() only when nothing is ready.
            std::optional<http::BodyPiece> ready = stream.try_next();
            if (!ready) ready = co_await stream.next();
            http::BodyPiece piece = std::move(*ready);
            if (!piece) {
              out.failed = true;
              co_return;
            }
            if (!*piece) {
              out.ended = true;
              co_return;
            }
            out.bytes += **piece;
            ++out.chunks;
          }
        },
        asio::detached);
    // run() blocks until the coroutine returns, so the stream and out, which the lambda captures
    // by reference, stay alive for its whole run.
    io.run();
    return out;
  }

  Stats snapshot() const {
    // Copies the Stats under the read lock, so each check sees a consistent copy rather than the
    // live record.
    return stats_->read([](const Stats& s) { return s; });
  }

  std::shared_ptr<RwLocked<Stats>> stats_ = std::make_shared<RwLocked<Stats>>();
  std::shared_ptr<log::CaptureDispatcher> capture_ = std::make_shared<log::CaptureDispatcher>();
};

// Every way of cutting the same stream into chunks must count the same and relay the same bytes.
TEST_F(UsageTrackingStreamTest, ChunkingNeverChangesBytesOrCounts) {
  // Mixes LF and CRLF endings, an event line, a comment line and two usage reports. Prompt tokens
  // total 10 + 0 = 10 and completion tokens 3 + 5 = 8 only if both reports are added; the choices
  // line adds nothing.
  const std::string stream =
      "event: message\n"
      "data: {\"choices\":[{\"delta\":{\"content\":\"hi\"}}]}\n\n"
      ": comment\r\n"
      "data: {\"usage\":{\"prompt_tokens\":10,\"completion_tokens\":3}}\r\n\r\n"
      "data: {\"usage\":{\"prompt_tokens\":0,\"completion_tokens\":5}}\n"
      "data: [DONE]\n\n";
  std::vector<std::vector<std::string>> chunkings{{stream}};
  // Chunk sizes of 1, 2, 7 and 64 cut lines at many positions, including inside prefixes and JSON;
  // the last piece of each cutting may be shorter.
  for (std::size_t size : {1u, 2u, 7u, 64u}) {
    std::vector<std::string> pieces;
    for (std::size_t i = 0; i < stream.size(); i += size) pieces.push_back(stream.substr(i, size));
    chunkings.push_back(pieces);
  }
  // Split exactly between the carriage return and the line feed of the usage line.
  std::size_t cr = stream.find("\r\n\r\n");
  // Cutting at cr + 1 leaves the carriage return at the end of the first chunk, so the stream must
  // hold it over and join it with the line feed that starts the second.
  chunkings.push_back({stream.substr(0, cr + 1), stream.substr(cr + 1)});

  for (const auto& chunks : chunkings) {
    for (bool at_hand : {false, true}) {
      // Stats are reset for each cutting and mode, because each relay adds to the shared record.
      stats_->write([](Stats& s) { s = {}; });
      auto out = relay(chunks, false, false, false, at_hand);
      EXPECT_EQ(out.bytes, stream);
      // The chunk count must match the source's, so the stream neither merges nor splits chunks
      // when it relays them.
      EXPECT_EQ(out.chunks, chunks.size());
      EXPECT_TRUE(out.ended);
      auto s = snapshot();
      EXPECT_EQ(s.remote.stream_input_tokens, 10u) << chunks.size() << " chunks";
      EXPECT_EQ(s.remote.stream_output_tokens, 8u) << chunks.size() << " chunks";
      // The per-model entry holds the same 10 and 8 in its second and third fields; the first and
      // last stay zero for a stream.
      EXPECT_EQ(s.per_model["m1"], (ModelStats{0, 10, 8, 0}));
      // A stream relayed with is_local false leaves the llm group untouched.
      EXPECT_EQ(s.llm, PeerStats{});
    }
  }
}

// Pastes the two counts into the JSON unquoted and unchecked, so callers can pass signs, fractions
// or quoted text; the line has no ending.
std::string usage_line(const std::string& prompt, const std::string& completion) {
  return "data: {\"usage\":{\"prompt_tokens\":" + prompt + ",\"completion_tokens\":" + completion + "}}";
}

// The cases show the rules. A report counts only when both counts are unsigned integers that fit
// 64 bits. The prefix is exactly "data:" followed by white space. White space may surround the
// JSON value, but nothing else may follow it. A line counts only once its line feed arrives.
// Member names match after escapes are decoded, and repeated reports are added.
// 18446744073709551615 is accepted and one more is refused.
TEST_F(UsageTrackingStreamTest, LineRules) {
  struct Case {
    const char* name;
    std::string stream;
    std::uint64_t prompt, completion;
  } cases[] = {
      {"counted", usage_line("12", "7") + "\n", 12, 7},
      {"zero prompt, some completion", usage_line("0", "5") + "\n", 0, 5},
      {"zero and zero", usage_line("0", "0") + "\n", 0, 0},
      {"negative", usage_line("12", "-1") + "\n", 0, 0},
      {"fraction", usage_line("10.0", "5") + "\n", 0, 0},
      {"exponent", usage_line("1e1", "5") + "\n", 0, 0},
      {"string", usage_line("\"3\"", "5") + "\n", 0, 0},
      {"too large", usage_line("18446744073709551616", "5") + "\n", 0, 0},
      {"largest count", usage_line("18446744073709551615", "0") + "\n", 18446744073709551615u, 0},
      {"null usage", "data: {\"usage\":null}\n", 0, 0},
      {"missing completion", "data: {\"usage\":{\"prompt_tokens\":4}}\n", 0, 0},
      {"no space after the colon", "data:{\"usage\":{\"prompt_tokens\":4,\"completion_tokens\":4}}\n", 0, 0},
      {"prefix is case-sensitive", "Data: {\"usage\":{\"prompt_tokens\":4,\"completion_tokens\":4}}\n", 0, 0},
      {"white space around the value", "data:   {\"usage\":{\"prompt_tokens\":4,\"completion_tokens\":4}}  \r\n", 4,
       4},
      {"anything after the value", usage_line("4", "4") + " x\n", 0, 0},
      {"done marker then space", "data: [DONE] \n", 0, 0},
      {"array value", "data: [1,2]\n", 0, 0},
      {"last line without a line feed", usage_line("4", "4"), 0, 0},
      {"member name written with escapes",
       "data: {\"\\u0075sage\":{\"prompt_tokens\":3,\"completion_tokens\":4}}\n", 3, 4},
      {"repeated report counted twice", usage_line("1", "2") + "\n" + usage_line("1", "2") + "\n", 2, 4},
  };
  for (const auto& c : cases) {
    stats_->write([](Stats& s) { s = {}; });
    auto out = relay({c.stream});
    EXPECT_EQ(out.bytes, c.stream) << c.name;
    auto s = snapshot();
    EXPECT_EQ(s.remote.stream_input_tokens, c.prompt) << c.name;
    EXPECT_EQ(s.remote.stream_output_tokens, c.completion) << c.name;
    // When nothing is counted, no per-model entry may be created, not even one holding zeros.
    if (c.prompt == 0 && c.completion == 0) {
      EXPECT_TRUE(s.per_model.empty()) << c.name;
    }
  }
}

// A line held without its line feed is kept up to kMaxCarryOver bytes. Relaying is not affected by
// the limit: all kMaxCarryOver + 1 bytes still reach the reader.
TEST_F(UsageTrackingStreamTest, CarryOverIsBoundedAt64KiB) {
  auto padded = [](std::size_t size) {
    std::string line = usage_line("1", "1");
    line.resize(size, ' ');
    return line;
  };
  // The held line is exactly at the limit, so when the lone line feed arrives it is still parsed
  // and its count of 1 is booked.
  auto kept = relay({padded(UsageTrackingStream::kMaxCarryOver), "\n"});
  EXPECT_EQ(kept.bytes.size(), UsageTrackingStream::kMaxCarryOver + 1);
  EXPECT_EQ(snapshot().remote.stream_input_tokens, 1u);

  stats_->write([](Stats& s) { s = {}; });
  // Once dropped, the bytes up to the next line feed are a line of their own.
  relay({padded(UsageTrackingStream::kMaxCarryOver + 1), usage_line("2", "3") + "\n"});
  // The held bytes were dropped at one byte over the limit, so only the usage line up to the next
  // line feed is read, booking 2 and 3 rather than 1 and 1.
  EXPECT_EQ(snapshot().remote.stream_input_tokens, 2u);
  EXPECT_EQ(snapshot().remote.stream_output_tokens, 3u);
}

TEST_F(UsageTrackingStreamTest, LocalStreamsBookToTheLlmGroup) {
  // With is_local true, the counts go to the llm group instead of remote, while the per-model
  // entry is booked the same way.
  auto out = relay({usage_line("6", "9") + "\n"}, /*is_local=*/true);
  auto s = snapshot();
  EXPECT_EQ(s.llm.stream_input_tokens, 6u);
  EXPECT_EQ(s.llm.stream_output_tokens, 9u);
  EXPECT_EQ(s.remote, RemoteStats{});
  EXPECT_EQ(s.per_model["m1"], (ModelStats{0, 6, 9, 0}));
}

// The 9 bytes are the 8 of "data: x\n" plus the lone line feed; a clean end logs at Info and
// counts no mid-stream error.
TEST_F(UsageTrackingStreamTest, EndAndBreakAreLoggedAndABreakIsCountedForEitherPeer) {
  auto done = relay({"data: x\n", "\n"});
  EXPECT_TRUE(done.ended);
  EXPECT_TRUE(capture_->contains(log::Level::Info, "Stream complete (model=m1 elapsed=0.0s bytes=9)"));
  EXPECT_EQ(snapshot().remote.stream_mid_errors, 0u);

  for (bool at_hand : {false, true}) {
    for (bool is_local : {true, false}) {
      capture_->clear();
      stats_->write([](Stats& s) { s = {}; });
      // The second chunk is a usage line without a line feed, so it is never counted: the failure
      // arrives first. The 65 bytes are 8 plus that line's 57.
      auto broken = relay({"data: x\n", usage_line("1", "1")}, is_local, /*fail_at_end=*/true, /*timeout=*/true, at_hand);
      EXPECT_TRUE(broken.failed);
      EXPECT_FALSE(broken.ended);
      EXPECT_EQ(broken.chunks, 2u);
      EXPECT_TRUE(capture_->contains(log::Level::Error,
                                     "Stream mid-response disconnect (model=m1 elapsed=0.0s bytes=65 connect=false "
                                     "timeout=true): error decoding response body \xE2\x86\x92 connection reset "
                                     "\xE2\x86\x92 os error 104"))
          << is_local;
      auto s = snapshot();
      // A break is counted under remote even when is_local is true, and no tokens are booked to
      // llm or per model.
      EXPECT_EQ(s.remote.stream_mid_errors, 1u);
      EXPECT_EQ(s.llm, PeerStats{});
      EXPECT_TRUE(s.per_model.empty());
    }
  }
}

}  // namespace
}  // namespace quorvane
