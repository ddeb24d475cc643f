// Finding, reading and validating the configuration file.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "config/config.hpp"
#include "support/log_capture.hpp"

using namespace quorvane;
namespace fs = std::filesystem;

namespace {

// A bare file name has an empty parent, so "." is created instead and the call always gets a
// folder. The temporary ofstream is closed, and so flushed, at the end of the statement.
void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path().empty() ? fs::path(".") : path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// Runs each test in a fresh working directory with its own per-user folder, and captures events.
class ConfigLoading : public testing::Test {
 protected:
  // The root name carries the process id and the test name, so concurrent runs and different tests
  // never share a folder; remove_all first clears anything left from an earlier run.
  void SetUp() override {
    previous_dir_ = fs::current_path();
    root_ = fs::temp_directory_path() / ("quorvane-config-" + std::to_string(::getpid()) + "-" +
                                         testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "work");
    // Relative candidates such as config/default.yaml resolve inside root_/work from here on.
    fs::current_path(root_ / "work");
    // Both variables are saved before any change, because tests may point XDG_CONFIG_HOME
    // elsewhere or unset HOME, and TearDown must restore them.
    save("XDG_CONFIG_HOME", xdg_);
    save("HOME", home_);
    ::setenv("XDG_CONFIG_HOME", (root_ / "xdg").c_str(), 1);
    log::set_dispatcher(capture_);
  }
  // The working directory is restored before root_ is removed, so the process is never left inside
  // a deleted folder.
  void TearDown() override {
    log::set_dispatcher(nullptr);
    restore("XDG_CONFIG_HOME", xdg_);
    restore("HOME", home_);
    fs::current_path(previous_dir_);
    fs::remove_all(root_);
  }

  // Where the loader is expected to find the per-user file under XDG_CONFIG_HOME, as
  // FallsBackToTheUserFile confirms.
  fs::path user_file() const { return root_ / "xdg" / "quorvane" / "quorvane" / "config" / "config.yaml"; }

  std::shared_ptr<log::CaptureDispatcher> capture_ = std::make_shared<log::CaptureDispatcher>();
  fs::path root_;

 private:
  // The slot is filled only when the variable is set, so restore() can tell "was unset" apart from
  // "was empty".
  static void save(const char* name, std::optional<std::string>& slot) {
    if (const char* v = std::getenv(name)) slot = v;
  }
  static void restore(const char* name, const std::optional<std::string>& slot) {
    // A variable that was absent before the test is removed again rather than left with a test
    // value.
    if (slot) ::setenv(name, slot->c_str(), 1);
    else ::unsetenv(name);
  }
  fs::path previous_dir_;
  std::optional<std::string> xdg_, home_;
};

// A given path that exists wins over the default file, and using it logs nothing.
TEST_F(ConfigLoading, GivenPathIsTakenFirstAndSilently) {
  write_file("mine.yaml", "server: {bind: \"1.1.1.1:1\"}\n");
  write_file("config/default.yaml", "server: {bind: \"2.2.2.2:2\"}\n");
  auto config = Config::load("mine.yaml");
  ASSERT_TRUE(config) << config.error().display();
  EXPECT_EQ(config->server.bind, "1.1.1.1:1");
  EXPECT_TRUE(capture_->events().empty());
}

// The given file is absent, so the default file is taken before the user file, with exactly one
// Info event on the quorvane::config target.
TEST_F(ConfigLoading, FallsBackToTheDefaultFile) {
  write_file("config/default.yaml", "server: {bind: \"2.2.2.2:2\"}\n");
  write_file(user_file(), "server: {bind: \"3.3.3.3:3\"}\n");
  auto config = Config::load("quorvane.yaml");
  ASSERT_TRUE(config) << config.error().display();
  EXPECT_EQ(config->server.bind, "2.2.2.2:2");
  ASSERT_EQ(capture_->events().size(), 1u);
  EXPECT_EQ(capture_->events()[0].target, "quorvane::config");
  EXPECT_TRUE(capture_->contains(log::Level::Info, "Using default configuration from: config/default.yaml"));
}

TEST_F(ConfigLoading, FallsBackToTheUserFile) {
  write_file(user_file(), "server: {bind: \"3.3.3.3:3\"}\n");
  // With no default file, the user file is used and its full path is logged.
  auto config = Config::load("quorvane.yaml");
  ASSERT_TRUE(config) << config.error().display();
  EXPECT_EQ(config->server.bind, "3.3.3.3:3");
  EXPECT_TRUE(capture_->contains(log::Level::Info, "Using user configuration from: " + user_file().string()));
}

// With both variables unset, no per-user location exists. The error names only the given path,
// keeps it relative as written, and has no source.
TEST_F(ConfigLoading, NothingFoundNamesTheGivenPathOnly) {
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("HOME");  // no per-user folder at all
  auto config = Config::load("../rel/quorvane.yaml");
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error().kind(), ConfigError::Kind::NotFound);
  EXPECT_EQ(config.error().debug(),
            "NotFound(\"Configuration file not found: ../rel/quorvane.yaml. Create one from config/default.yaml\")");
  EXPECT_FALSE(config.error().source());
}

// Once a candidate exists, its read or parse failure is returned; the loader does not fall through
// to the next candidate.
TEST_F(ConfigLoading, AnExistingCandidateIsFinal) {
  write_file("config/default.yaml", "server: {}\n");
  // A directory exists under the name, so reading fails with the OS error rather than being
  // treated as not found.
  fs::create_directories("dir.yaml");
  auto from_dir = Config::load("dir.yaml");
  ASSERT_FALSE(from_dir);
  EXPECT_EQ(from_dir.error().display(), "Failed to read configuration file: Is a directory (os error 21)");
  EXPECT_EQ(from_dir.error().debug(), "FileRead(Os { code: 21, kind: IsADirectory, message: \"Is a directory\" })");

  write_file("bad.yaml", "a: b: c\n");
  auto from_bad = Config::load("bad.yaml");
  ASSERT_FALSE(from_bad);
  EXPECT_EQ(from_bad.error().kind(), ConfigError::Kind::Parse);
  EXPECT_EQ(from_bad.error().display(),
            "Failed to parse configuration: mapping values are not allowed in this context at line 1 column 5");
  EXPECT_EQ(from_bad.error().source(), "mapping values are not allowed in this context at line 1 column 5");

  // The default file has the wrong shape while a valid user file exists; the parse error from the
  // default is returned anyway.
  write_file("config/default.yaml", "server: []\n");
  write_file(user_file(), "server: {}\n");
  auto from_default = Config::load("missing.yaml");
  ASSERT_FALSE(from_default);
  EXPECT_EQ(from_default.error().debug(), R"x(Parse(Error("invalid type: sequence, expected struct ServerConfig")))x");
}

TEST_F(ConfigLoading, FileReadFailures) {
  // from_file reads only the path it is given. A byte that is not valid UTF-8 fails while reading,
  // before any YAML parsing, so the kind is FileRead and not Parse.
  write_file("latin1.yaml", "server:\n  bind: \"caf\xe9\"\n");
  auto latin1 = Config::from_file("latin1.yaml");
  ASSERT_FALSE(latin1);
  EXPECT_EQ(latin1.error().kind(), ConfigError::Kind::FileRead);
  EXPECT_EQ(latin1.error().display(), "Failed to read configuration file: stream did not contain valid UTF-8");
  EXPECT_EQ(latin1.error().debug(), "FileRead(Custom { kind: InvalidData, error: \"stream did not contain valid UTF-8\" })");

  // Each of these byte runs must be refused at the reading step with kind FileRead, never reaching
  // the parser.
  for (const char* bytes : {"\xed\xa0\x80", "\xc0\xaf", "\xf4\x90\x80\x80", "abc\xe2\x82"}) {
    write_file("bad.yaml", std::string("x: ") + bytes);
    auto result = Config::from_file("bad.yaml");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), ConfigError::Kind::FileRead);
  }

  // A missing file passed to from_file is an OS error in the FileRead form, not NotFound, because
  // there is no search here.
  auto missing = Config::from_file("nowhere.yaml");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().debug(),
            "FileRead(Os { code: 2, kind: NotFound, message: \"No such file or directory\" })");
}

// The file starts with a byte order mark that must be skipped, and the multi-byte letters must
// reach the value byte for byte.
TEST_F(ConfigLoading, UnicodeAndByteOrderMarkAreRead) {
  write_file("utf8.yaml", "\xEF\xBB\xBFllm:\n  model: \"mod\xC3\xA8le \xF0\x9F\x98\x80\"\n");
  auto config = Config::from_file("utf8.yaml");
  ASSERT_TRUE(config) << config.error().display();
  EXPECT_EQ(config->llm.model, "mod\xC3\xA8le \xF0\x9F\x98\x80");
}

TEST(ConfigDefaultFile, HoldsEveryDefault) {
  // Reads the shipped default file from the source tree and compares it with a default-built
  // Config, so any drift between the two fails here.
  auto config = Config::from_file(fs::path(QUORVANE_SOURCE_DIR) / "config" / "default.yaml");
  ASSERT_TRUE(config) << config.error().display();
  EXPECT_EQ(*config, Config{});
}

// Validation: the five rules in order, only the first failure reported.
TEST(ConfigValidation, RulesInOrder) {
  struct Case {
    std::string yaml;
    std::optional<std::string> failure;
  };
  // The rules are checked in this order: bind, endpoint, confidence threshold, max dimension, jpeg
  // quality. Cases with two faults show that only the earlier one is reported. A bind of one space
  // is not empty. Both zeros, both ends of the range and .nan pass. 1.000000059604644775390625
  // lies exactly halfway between 1.0 and the next float, rounds to even 1.0 and passes, while any
  // value just above it rounds up and fails.
  const std::vector<Case> cases = {
      {"server: {bind: ''}\nllm: {endpoint: ''}\n", "server.bind must not be empty"},
      {"server:\n  bind:\n", "server.bind must not be empty"},
      {"server: {bind: ' '}\n", std::nullopt},
      {"llm: {endpoint: ''}\nrouting: {confidence-threshold: 2}\n", "llm.endpoint must not be empty"},
      {"routing: {confidence-threshold: 1.0000001}\n", "routing.confidence_threshold must be between 0.0 and 1.0"},
      {"routing: {confidence-threshold: -0.01}\nimage-pipeline: {max-dimension: 0}\n",
       "routing.confidence_threshold must be between 0.0 and 1.0"},
      // Just above the halfway point after 1.0: over 1.0 in single precision, by either reading.
      {"routing: {confidence-threshold: 1.0000000596046448}\n",
       "routing.confidence_threshold must be between 0.0 and 1.0"},
      {"routing: {confidence-threshold: 1.0000000596046448}\nllm: ~\n",
       "routing.confidence_threshold must be between 0.0 and 1.0"},
      {"routing: {confidence-threshold: 1.000000059604644775390625}\nllm: ~\n", std::nullopt},
      {"routing: {confidence-threshold: 0.0}\n", std::nullopt},
      {"routing: {confidence-threshold: 1.0}\n", std::nullopt},
      {"routing: {confidence-threshold: -0.0}\n", std::nullopt},
      {"routing: {confidence-threshold: .nan}\n", std::nullopt},
      {"image-pipeline: {max-dimension: 0, jpeg-quality: 0}\n", "image_pipeline.max_dimension must be greater than 0"},
      {"image-pipeline: {max-dimension: 1}\n", std::nullopt},
      {"image-pipeline: {jpeg-quality: 0}\n", "image_pipeline.jpeg_quality must be between 1 and 100"},
      {"image-pipeline: {jpeg-quality: 101}\n", "image_pipeline.jpeg_quality must be between 1 and 100"},
      {"image-pipeline: {jpeg-quality: 1}\n", std::nullopt},
      {"image-pipeline: {jpeg-quality: 100}\n", std::nullopt},
  };
  // A case with no failure text must load. Otherwise the error must be of kind Validation, with
  // the message prefixed in display and quoted inside Validation(...) in debug.
  for (const auto& c : cases) {
    auto result = Config::from_yaml_text(c.yaml);
    if (!c.failure) {
      EXPECT_TRUE(result) << c.yaml << " => " << result.error().display();
      continue;
    }
    ASSERT_FALSE(result) << c.yaml;
    EXPECT_EQ(result.error().kind(), ConfigError::Kind::Validation) << c.yaml;
    EXPECT_EQ(result.error().display(), "Invalid configuration: " + *c.failure) << c.yaml;
    EXPECT_EQ(result.error().debug(), "Validation(\"" + *c.failure + "\")") << c.yaml;
  }
}

TEST(ConfigError, TextPayloadDebugFormEscapes) {
  auto error = ConfigError::validation("Invalid bind address: \"x\\y\"\n\x01");
  EXPECT_EQ(error.display(), "Invalid configuration: Invalid bind address: \"x\\y\"\n\x01");
  EXPECT_EQ(error.debug(), R"x(Validation("Invalid bind address: \"x\\y\"\n\u{1}"))x");
}

// Every text in a configuration error's debug form is quoted one way: the C1 controls are escaped
// like the others, letters of any script are not.
TEST(ConfigError, DebugFormsQuoteEveryTextAlike) {
  struct Case {
    ConfigError error;
    std::string debug;
  };
  // Covers all three error kinds: two built directly and two produced by parsing. The parse errors
  // come from the YAML escape inside a quoted scalar, which becomes a control character in the
  // message and is then escaped in debug like any other text.
  const Case cases[] = {
      {ConfigError::not_found("Configuration file not found: a\u0085b\u009f\u00e9\t. Create one from config/default.yaml"),
       R"x(NotFound("Configuration file not found: a\u{85}b\u{9f}é\t. Create one from config/default.yaml"))x"},
      {ConfigError::validation("x\x7f\u0080\u00a0\u0416"), R"x(Validation("x\u{7f}\u{80}\u{a0}Ж"))x"},
      {Config::from_yaml_text("cache: \"a\\Nb\"\n").error(),
       R"x(Parse(Error("invalid type: string \"a\\u{85}b\", expected struct CacheConfig")))x"},
      {Config::from_yaml_text("x: {\"a\\N\": 1, \"a\\N\": 2}\nllm: ~\n").error(),
       R"x(Parse(Error("x: duplicate entry with key \"a\\u{85}\" (first defined at line 1 column 5)", line: 1, column: 15)))x"},
  };
  // Compares every case's debug text exactly, including the line and column fields the
  // duplicate-key parse error carries.
  for (const auto& c : cases) EXPECT_EQ(c.error.debug(), c.debug);
  // The display form carries the reading's message as it is, escapes and all.
  EXPECT_EQ(Config::from_yaml_text("cache: \"a\\Nb\"\n").error().display(),
            R"x(Failed to parse configuration: invalid type: string "a\u{85}b", expected struct CacheConfig)x");
}

}  // namespace
