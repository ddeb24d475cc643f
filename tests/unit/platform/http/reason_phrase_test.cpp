/*
 * Checks the standard reason phrase for known status codes, and the fallback for unknown ones.
 */
#include "platform/http/reason_phrase.hpp"

#include <gtest/gtest.h>

#include <utility>

namespace quorvane::http {
namespace {

TEST(ReasonPhrase, StandardPhraseOrNone) {
  const std::pair<int, const char*> cases[] = {
      {200, "OK"}, {413, "Payload Too Large"}, {599, "Network Connect Timeout Error"}, {418, ""}, {0, ""}, {-1, ""},
  };
  // Unknown codes such as 418, 0 and -1 give an empty phrase.
  for (const auto& [status, phrase] : cases) EXPECT_EQ(reason_phrase(status), phrase) << status;
}

TEST(StatusWithReason, UsesTheStandardPhrase) {
  EXPECT_EQ(status_with_reason(401), "401 Unauthorized");
  EXPECT_EQ(status_with_reason(503), "503 Service Unavailable");
  // With no phrase, a placeholder text follows the number.
  EXPECT_EQ(status_with_reason(799), "799 <unknown status code>");
}

}  // namespace
}  // namespace quorvane::http
