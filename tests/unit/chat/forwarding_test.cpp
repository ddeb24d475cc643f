/*
 * Tests the forwarding helpers on their own. format_error_chain runs on a failure built here,
 * read_reply_usage on reply bodies of many shapes, and relay_reply on a status and a body.
 * read_reply_usage gives nullopt only when the whole text is not valid JSON. Otherwise it gives
 * counts, with zero wherever no plain integer stands.
 */
#include "chat/forwarding.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvane {
namespace {

// An HTTP failure whose display text and flags are fixed and whose cause list each test supplies.
class ChainedFailure final : public http::HttpFailure {
 public:
  explicit ChainedFailure(std::vector<std::string> causes) : causes_(std::move(causes)) {}
  std::string display() const override { return "error sending request for url (http://127.0.0.1:9/x)"; }
  std::vector<std::string> causes() const override { return causes_; }
  std::string debug() const override { return "ChainedFailure"; }
  bool is_connect() const override { return true; }
  bool is_timeout() const override { return false; }
  bool is_request_body() const override { return false; }
  bool is_decode() const override { return false; }

 private:
  std::vector<std::string> causes_;
};

// The display text comes first, then each cause in order, duplicates included, each after the
// arrow separator. With no causes the display text stands alone.
TEST(FormatErrorChain, JoinsEveryCauseWithArrows) {
  EXPECT_EQ(format_error_chain(ChainedFailure({})), "error sending request for url (http://127.0.0.1:9/x)");
  EXPECT_EQ(format_error_chain(ChainedFailure({"client error (Connect)", "Connection refused", "Connection refused"})),
            "error sending request for url (http://127.0.0.1:9/x) \xE2\x86\x92 client error (Connect) \xE2\x86\x92 "
            "Connection refused \xE2\x86\x92 Connection refused");
}

// Only the top-level usage object is read, and each count on its own. A non-negative integer with
// no fraction or exponent that fits 64 bits is taken; anything else gives 0. Repeated names take
// the last value, and escaped names match as their unescaped form. Any invalid part of the text,
// read or not, makes the result nullopt.
TEST(ReadReplyUsage, CountsOnlyPlainNonNegativeIntegers) {
  struct Case {
    const char* body;
    std::optional<ReplyUsage> expected;
  } cases[] = {
      {R"({"usage":{"prompt_tokens":12,"completion_tokens":7,"total_tokens":99}})", ReplyUsage{12, 7}},
      {R"({"usage":{"prompt_tokens":12.0,"completion_tokens":7}})", ReplyUsage{0, 7}},
      {R"({"usage":{"prompt_tokens":-5,"completion_tokens":2.5}})", ReplyUsage{0, 0}},
      {R"({"usage":{"prompt_tokens":1e3,"completion_tokens":"7"}})", ReplyUsage{0, 0}},
      {R"({"usage":{"prompt_tokens":18446744073709551615,"completion_tokens":18446744073709551616}})",
       ReplyUsage{18446744073709551615u, 0}},
      {R"({"usage":null})", ReplyUsage{0, 0}},
      {R"({"id":"x"})", ReplyUsage{0, 0}},
      {"[1,2,3]", ReplyUsage{0, 0}},
      {"\"text\"", ReplyUsage{0, 0}},
      {" 42 ", ReplyUsage{0, 0}},
      {"busy", std::nullopt},
      {"", std::nullopt},
      {R"({"usage":{"prompt_tokens":1}} trailing)", std::nullopt},
      {"<html><body>Bad Gateway</body></html>", std::nullopt},
      // a repeated name counts as given last, at either level; only the top level's usage counts
      {R"({"usage":{"prompt_tokens":1,"completion_tokens":2},"usage":{"prompt_tokens":3}})", ReplyUsage{3, 0}},
      {R"({"usage":{"prompt_tokens":1,"prompt_tokens":"x","completion_tokens":2}})", ReplyUsage{0, 2}},
      {R"({"usage":{"prompt_tokens":1,"completion_tokens":2},"usage":[1]})", ReplyUsage{0, 0}},
      {R"({"choices":[{"usage":{"prompt_tokens":5,"completion_tokens":5}}]})", ReplyUsage{0, 0}},
      {R"({"\u0075sage":{"prompt_\u0074okens":4,"completion_tokens":{"a":[1]}}})", ReplyUsage{4, 0}},
      // the whole text is checked, the parts that are not read as well
      {R"({"usage":{"prompt_tokens":1,"completion_tokens":2},"id":"\x"})", std::nullopt},
      {"{\"usage\":{\"prompt_tokens\":1,\"completion_tokens\":2},\"id\":\"\xff\"}", std::nullopt},
      {R"({"usage":{"prompt_tokens":1,"completion_tokens":2,}})", std::nullopt},
      {R"({"usage":{"prompt_tokens":1,"completion_tokens":2})", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_reply_usage(c.body), c.expected) << c.body;
}

// With 126 nested arrays in a sibling member the text still parses and the usage is read. At 127
// the whole parse fails, so the usage already seen is lost as well.
TEST(ReadReplyUsage, NestingPastTheLimitFailsAsTheWholeParseDoes) {
  const auto nested = [](const char* member, int depth) {
    return std::string(R"({"usage":{"prompt_tokens":1,"completion_tokens":2},")") + member + "\":" +
           std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']') + "}";
  };
  EXPECT_EQ(read_reply_usage(nested("id", 126)), (ReplyUsage{1, 2}));
  EXPECT_EQ(read_reply_usage(nested("id", 127)), std::nullopt);
}

// The status and the body bytes pass unchanged. content-type is the only header and is set to
// application/json even for an HTML body.
TEST(RelayReply, KeepsStatusAndBytesAndSetsJsonContentType) {
  auto response = relay_reply(502, "<html>oops</html>");
  EXPECT_EQ(response.status, 502);
  ASSERT_EQ(response.headers.size(), 1u);
  EXPECT_EQ(response.headers.get("content-type"), "application/json");
  EXPECT_EQ(std::get<std::string>(response.body), "<html>oops</html>");
}

}  // namespace
}  // namespace quorvane
