/*
 * Checks BindAddress::parse against two tables. Each accepted text must parse, and display() must
 * print the expected form. Each rejected text must fail with the one error message the parser
 * gives.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/bind_address.hpp"

using namespace quorvane;

namespace {

// An accepted input and the exact text display() must give back for it. They differ where parsing
// normalizes: port 065535 prints as 65535, and upper-case IPv6 prints in lower case with its first
// of two equal zero runs written as ::.
struct Accepted {
  std::string text;
  std::string display;
};

class BindAddressAccepts : public ::testing::TestWithParam<Accepted> {};

TEST_P(BindAddressAccepts, ParsesAndDisplays) {
  auto parsed = BindAddress::parse(GetParam().text);
  ASSERT_TRUE(parsed.has_value()) << GetParam().text;
  EXPECT_EQ(parsed->display(), GetParam().display);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, BindAddressAccepts,
    ::testing::Values(Accepted{"127.0.0.1:8080", "127.0.0.1:8080"},
                      Accepted{"0.0.0.0:0", "0.0.0.0:0"},
                      Accepted{"10.1.2.3:065535", "10.1.2.3:65535"},
                      Accepted{"[::1]:8080", "[::1]:8080"},
                      Accepted{"[::]:80", "[::]:80"},
                      Accepted{"[2001:DB8:0:0:1:0:0:1]:1", "[2001:db8::1:0:0:1]:1"},
                      Accepted{"[2001:db8:0:1:1:1:1:1]:1", "[2001:db8:0:1:1:1:1:1]:1"},
                      Accepted{"[::ffff:192.0.2.1]:9", "[::ffff:192.0.2.1]:9"},
                      Accepted{"[fe80::1%2]:9", "[fe80::1%2]:9"}));

class BindAddressRejects : public ::testing::TestWithParam<std::string> {};

TEST_P(BindAddressRejects, WithTheParserText) {
  auto parsed = BindAddress::parse(GetParam());
  ASSERT_FALSE(parsed.has_value()) << GetParam();
  EXPECT_EQ(parsed.error(), "invalid socket address syntax");
}

// Each of these texts must be rejected. They cover a missing, empty, signed or too large port,
// surrounding spaces, a leading zero in an IPv4 part, and unbracketed IPv6. They also cover
// bracketed IPv4 and a named scope. The last is built with length 13, so its embedded NUL and the
// port after it stay in the text.
INSTANTIATE_TEST_SUITE_P(
    Forms, BindAddressRejects,
    ::testing::Values("localhost:8080", "127.0.0.1", "127.0.0.1:", "127.0.0.1:65536",
                      "127.0.0.1:+80", "127.0.0.1:80 ", " 127.0.0.1:80", "127.0.0.01:80",
                      "127.0.0.1.5:80", "1.2.3:80", "::1:8080", "[::1]", "[::1]8080",
                      "[::1]:", "[127.0.0.1]:80", "[fe80::1%eth0]:80", "", ":80",
                      std::string("127.0.0.1\0:80", 13)));

}  // namespace
