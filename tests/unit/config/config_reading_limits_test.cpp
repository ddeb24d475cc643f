// Hostile configuration texts end in a reading error with bounded work and memory: deep nesting,
// huge texts, and alias or merge amplification.

#include <gtest/gtest.h>

#include <string>

#include "config/config_reader.hpp"

using namespace quorvane;

namespace {

std::string read_error(const std::string& text) {
  auto config = read_config(text);
  return config ? "<no error>" : config.error().display();
}

TEST(ConfigReadingLimits, DeepNestingNeverExhaustsTheStack) {
  const std::string opened(100'000, '[');
  const std::string closed(100'000, ']');
  EXPECT_EQ(read_error(opened), "recursion limit exceeded at line 1 column 129");
  EXPECT_EQ(read_error("x: " + opened + closed), "recursion limit exceeded at line 1 column 131");
  std::string blocks;
  for (int i = 0; i < 50'000; ++i) blocks += "- ";
  EXPECT_EQ(read_error(blocks), "recursion limit exceeded at line 1 column 257");
  // Within the parser's nesting limit, the first reading skips an unknown key's value unexamined.
  EXPECT_EQ(read_error("x: " + opened.substr(0, 255) + closed.substr(0, 255)), "<no error>");
}

TEST(ConfigReadingLimits, TextAndEventBudgets) {
  std::string huge;
  while (huge.size() <= 4 * 1024 * 1024) huge += "# a long comment line that nobody reads\n";
  EXPECT_EQ(read_error(huge), "YAML budget exceeded: the text is " + std::to_string(huge.size()) +
                                  " bytes, more than the limit of 4194304");

  std::string many = "x: [";
  for (int i = 0; i < 250'000; ++i) many += "1,";
  many += "]\n";
  EXPECT_TRUE(read_error(many).starts_with("YAML budget exceeded: more than 200000 events at line 1 column "))
      << read_error(many);
}

TEST(ConfigReadingLimits, AliasAmplificationIsBounded) {
  // Nested lists of aliases: nothing is expanded, and a list of lists is no list of texts.
  std::string laughs = "l0: &l0 [lol, lol, lol, lol, lol, lol, lol, lol, lol, lol]\n";
  for (int level = 1; level < 10; ++level) {
    const std::string name = std::to_string(level), previous = std::to_string(level - 1);
    laughs += "l" + name + ": &l" + name + " [";
    for (int i = 0; i < 10; ++i) laughs += (i ? ", *l" : "*l") + previous;
    laughs += "]\n";
  }
  EXPECT_EQ(read_error(laughs), "<no error>");
  EXPECT_EQ(read_error(laughs + "routing:\n  fast-local-intents: *l9\n"), "invalid type: sequence, expected a string");

  // One large scalar used many times: the copied text is counted at every use.
  std::string big = "big: &big " + std::string(1024 * 1024, 'x') + "\nrouting:\n  local-only-intents: [";
  for (int i = 0; i < 20; ++i) big += (i ? ", *big" : "*big");
  big += "]\n";
  EXPECT_EQ(read_error(big), "YAML budget exceeded: more than 16777216 bytes of text");
}

TEST(ConfigReadingLimits, MergeAmplificationIsBounded) {
  std::string text = "a: &a {";
  for (int i = 0; i < 1000; ++i) {
    text += i ? ", k" : "k";
    text += std::to_string(i) + ": 0";
  }
  text += "}\nm:\n  <<: [";
  for (int i = 0; i < 1500; ++i) text += (i ? ", *a" : "*a");
  text += "]\nllm: ~\n";
  EXPECT_EQ(read_error(text), "YAML budget exceeded: more than 1000000 entries merged");
}

TEST(ConfigReadingLimits, NodesHoldingThemselves) {
  EXPECT_EQ(read_error("server: &s\n  bind: *s\n"), "invalid type: map, expected a string");
  EXPECT_EQ(read_error("routing: &r\n  fast-local-intents: [*r]\n"), "invalid type: map, expected a string");
  EXPECT_EQ(read_error("x: &x [*x]\nllm: ~\n"), "<no error>");
}

}  // namespace
