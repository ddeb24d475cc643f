/*
 * Checks that user_config_dir puts quorvane/quorvane/config under the given config base, falls
 * back to .config under home, and returns nothing when it has neither.
 */
#include "platform/userdirs.hpp"

#include <gtest/gtest.h>

using quorvane::platform::user_config_dir;

TEST(UserConfigDir, FromTheEnvironmentRule) {
  EXPECT_EQ(user_config_dir("/x/cfg", "/home/u"), std::filesystem::path("/x/cfg/quorvane/quorvane/config"));
  EXPECT_EQ(user_config_dir(std::nullopt, "/home/u"), std::filesystem::path("/home/u/.config/quorvane/quorvane/config"));
  // An empty string counts as unset, for either argument.
  EXPECT_EQ(user_config_dir("", "/home/u"), std::filesystem::path("/home/u/.config/quorvane/quorvane/config"));
  EXPECT_EQ(user_config_dir(std::nullopt, std::nullopt), std::nullopt);
  EXPECT_EQ(user_config_dir("", ""), std::nullopt);
}
