/*
 * Drives parse_args with word lists and captures its standard output and error in strings. It
 * checks three outcomes. A normal command line yields Args. Version and help yield exit 0 on
 * standard output. A bad command line yields exit 2 on standard error.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "app/cli.hpp"

using namespace quorvane;

namespace {

// Either the parsed Args or the exit parse_args chose, together with everything it wrote to each
// stream.
struct Outcome {
  std::variant<Args, CliExit> result;
  std::string out;
  std::string err;
};

// Inserts the program name as argv[0], so each case lists only its options.
Outcome run(std::vector<const char*> words) {
  words.insert(words.begin(), "quorvane");
  std::ostringstream out, err;
  auto result = parse_args(static_cast<int>(words.size()), words.data(), out, err);
  return {result, out.str(), err.str()};
}

TEST(Cli, DefaultsWithoutOptions) {
  auto outcome = run({});
  ASSERT_TRUE(std::holds_alternative<Args>(outcome.result));
  // With no options, the config path falls back to quorvane.yaml and the log level stays unset.
  EXPECT_EQ(std::get<Args>(outcome.result), (Args{"quorvane.yaml", std::nullopt}));
}

TEST(Cli, ReadsBothOptionsInEitherForm) {
  struct Case {
    std::vector<const char*> words;
    Args expected;
  };
  // The log level is stored as given and is not checked here. An empty value, given as
  // --log-level= or as -l "", is kept as an empty string rather than an error.
  const std::vector<Case> cases = {
      {{"-c", "a.yaml", "-l", "debug"}, {"a.yaml", "debug"}},
      {{"--config", "b.yaml", "--log-level", "quorvane::server=debug"},
       {"b.yaml", "quorvane::server=debug"}},
      {{"--config=c.yaml", "--log-level="}, {"c.yaml", ""}},
      {{"-l", ""}, {"quorvane.yaml", ""}},
      {{"-l", "not-a-level"}, {"quorvane.yaml", "not-a-level"}},
  };
  for (const auto& c : cases) {
    auto outcome = run(c.words);
    ASSERT_TRUE(std::holds_alternative<Args>(outcome.result)) << outcome.err;
    EXPECT_EQ(std::get<Args>(outcome.result), c.expected);
  }
}

// Both -V and --version print the version line. Help must name each option, its value name and the
// config default, and leave standard error empty.
TEST(Cli, VersionAndHelpExitZeroOnStandardOutput) {
  auto version = run({"--version"});
  ASSERT_TRUE(std::holds_alternative<CliExit>(version.result));
  EXPECT_EQ(std::get<CliExit>(version.result).status, 0);
  EXPECT_EQ(version.out, "quorvane 0.1.0\n");
  EXPECT_EQ(std::get<CliExit>(run({"-V"}).result).status, 0);

  auto help = run({"-h"});
  ASSERT_TRUE(std::holds_alternative<CliExit>(help.result));
  EXPECT_EQ(std::get<CliExit>(help.result).status, 0);
  for (const char* text :
       {"Local LLM preprocessor - guards the boundary between workspace and remote inference APIs",
        "-c,--config", "CONFIG", "Configuration file path", "quorvane.yaml", "-l,--log-level",
        "LOG_LEVEL", "Log level (trace, debug, info, warn, error)", "-V,--version"})
    EXPECT_NE(help.out.find(text), std::string::npos) << text;
  EXPECT_TRUE(help.err.empty());
}

TEST(Cli, RejectedCommandLinesExitTwoOnStandardError) {
  // Each of these must exit with status 2: a missing or empty config value, an unknown option, a
  // stray word, or -c given twice.
  const std::vector<std::vector<const char*>> rejected = {
      {"--bogus"}, {"-c"}, {"-c", ""}, {"--config="}, {"stray"}, {"-c", "a", "-c", "b"}};
  for (const auto& words : rejected) {
    auto outcome = run(words);
    ASSERT_TRUE(std::holds_alternative<CliExit>(outcome.result)) << words.front();
    EXPECT_EQ(std::get<CliExit>(outcome.result).status, 2) << words.front();
    EXPECT_FALSE(outcome.err.empty()) << words.front();
    EXPECT_TRUE(outcome.out.empty()) << words.front();
  }
}

}  // namespace
