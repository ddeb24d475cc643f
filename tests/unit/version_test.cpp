/*
 * Checks that quorvane::kVersion holds exactly the text 0.1.0.
 */
#include <gtest/gtest.h>

#include <string_view>

#include "platform/version.hpp"

// Wrapping in string_view makes EXPECT_EQ compare the characters themselves.
TEST(Version, IsTheReleasedOne) { EXPECT_EQ(std::string_view(quorvane::kVersion), "0.1.0"); }
