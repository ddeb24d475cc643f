#include "platform/http/reason_phrase.hpp"

#include <gtest/gtest.h>

namespace quorvane::http {
namespace {

TEST(ReasonPhrase, StandardPhraseOrNone) {
  EXPECT_EQ(reason_phrase(200), "OK");
  EXPECT_EQ(reason_phrase(413), "Payload Too Large");
  EXPECT_EQ(reason_phrase(599), "Network Connect Timeout Error");
  EXPECT_EQ(reason_phrase(418), "");
  EXPECT_EQ(reason_phrase(0), "");
  EXPECT_EQ(reason_phrase(-1), "");
}

TEST(StatusWithReason, UsesTheStandardPhrase) {
  EXPECT_EQ(status_with_reason(401), "401 Unauthorized");
  EXPECT_EQ(status_with_reason(503), "503 Service Unavailable");
  EXPECT_EQ(status_with_reason(799), "799 <unknown status code>");
}

}  // namespace
}  // namespace quorvane::http
