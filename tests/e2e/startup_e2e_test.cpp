// Start-up of the built proxy: the command line, the configuration search and its failures, the
// bind address, the logging set-up (filters, colour, the dated log file) and the exit statuses.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <map>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "http_call.hpp"
#include "proxy_process.hpp"
#include "support/held_port.hpp"

namespace quorvane::e2e {
namespace {

namespace fs = std::filesystem;

// The first INFO line of the quorvane target, matched as a substring of stdout.
constexpr std::string_view kVersionLine = "Starting QUORVANE v0.1.0";
// The prefix of the quorvane::server INFO line; the bind address follows it exactly as configured,
// e.g. [::1]:0.
constexpr std::string_view kServerLine = "Starting QUORVANE proxy server on ";
// The exact stderr for a missing configuration at the default path, trailing newline included.
constexpr std::string_view kNotFound =
    "Error: NotFound(\"Configuration file not found: quorvane.yaml. Create one from config/default.yaml\")\n";

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// Runs the proxy to its end; it must end on its own.
struct Finished {
  // Set to -1 when wait_exit reports that the proxy did not end.
  int status;
  std::string out;
  std::string err;
};

// A proxy that does not end is recorded as a test failure, but its outputs are still returned so
// the later checks can show them.
Finished run_to_end(ProcessOptions options) {
  ProxyProcess process(std::move(options));
  auto status = process.wait_exit();
  EXPECT_TRUE(status) << "the proxy did not end\nstdout:\n" << process.out();
  return {status.value_or(-1), process.out(), process.err()};
}

// Formats the day in UTC, as the log file's suffix is expected to be; the ten characters of
// YYYY-MM-DD plus the terminator fit in 16 bytes.
std::string utc_date(std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &parts);
  return text;
}

using quorvane::testing::HeldPort;

TEST(StartupCommandLine, AnswersWithoutLookingForAConfiguration) {
  // exact_out compares the whole of stdout, so an empty string demands silence; out_parts are
  // substrings; err_empty says whether stderr must be empty or must not be.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::optional<std::string> exact_out;
    std::vector<std::string> out_parts;
    bool err_empty;
  };
  // Version and help exit 0 with output on stdout only; an unknown option, an empty or missing
  // config value, or a stray positional argument exits 2 with the message on stderr.
  const Case cases[] = {
      {{"--version"}, 0, "quorvane 0.1.0\n", {}, true},
      {{"-V"}, 0, "quorvane 0.1.0\n", {}, true},
      {{"--help"},
       0,
       std::nullopt,
       {"Local LLM preprocessor - guards the boundary between workspace and remote inference APIs", "-c,--config",
        "CONFIG", "Configuration file path", "quorvane.yaml", "-l,--log-level", "LOG_LEVEL",
        "Log level (trace, debug, info, warn, error)", "-h,--help", "-V,--version"},
       true},
      {{"-h"}, 0, std::nullopt, {"Configuration file path"}, true},
      {{"--bogus"}, 2, "", {}, false},
      {{"-c", ""}, 2, "", {}, false},
      {{"--config="}, 2, "", {}, false},
      {{"--config"}, 2, "", {}, false},
      {{"stray"}, 2, "", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // The working directory is empty: any attempt to load would fail with status 1.
    auto result = run_to_end({.args = c.args});
    // A status of 1 here would mean the command line got as far as loading a configuration.
    EXPECT_EQ(result.status, c.status) << result.err;
    if (c.exact_out) {
      EXPECT_EQ(result.out, *c.exact_out);
    }
    for (const auto& part : c.out_parts) EXPECT_TRUE(contains(result.out, part)) << part << "\n" << result.out;
    if (c.err_empty) {
      EXPECT_EQ(result.err, "");
    } else {
      EXPECT_NE(result.err, "");
    }
  }
}

TEST(StartupConfiguration, NoFileAnywhereEndsWithNotFoundNamingTheGivenPath) {
  // HOME and XDG_CONFIG_HOME point at empty folders, or are unset altogether.
  const std::map<std::string, std::optional<std::string>> environments[] = {
      {}, {{"XDG_CONFIG_HOME", std::nullopt}}, {{"HOME", std::nullopt}, {"XDG_CONFIG_HOME", std::nullopt}}};
  for (const auto& env : environments) {
    auto result = run_to_end({.env = env});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, kNotFound);
    EXPECT_EQ(result.out, "") << "nothing is logged before the configuration is loaded";
  }
  // A path given with -c takes the place of the default path in the NotFound message.
  auto named = run_to_end({.args = {"-c", "elsewhere/my.yaml"}});
  EXPECT_EQ(named.status, 1);
  EXPECT_EQ(named.err,
            "Error: NotFound(\"Configuration file not found: elsewhere/my.yaml. Create one from config/default.yaml\")\n");
}

// The expected text is built in-process by Config::from_file on the same file, so the proxy's
// stderr must be Error: followed by exactly that debug form.
TEST(StartupConfiguration, ParseAndValidationFailuresPrintTheirDebugForm) {
  struct Case {
    std::string yaml;
    std::string_view kind;
  };
  // An unclosed flow sequence and a repeated key fail to parse; an empty endpoint and a threshold
  // above 1 parse but fail validation.
  const Case cases[] = {
      {"server: [\n", "Parse("},
      {"server:\n  bind: 1\n  bind: 2\n", "Parse("},
      {"llm:\n  endpoint: \"\"\n", "Validation("},
      {"routing:\n  confidence-threshold: 1.5\n", "Validation("},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml);
    TempDir dir;
    const auto path = dir.write("bad.yaml", c.yaml);
    auto expected = Config::from_file(path);
    // Checks the table itself: each YAML must fail in-process with the listed kind before the
    // proxy is run on it.
    ASSERT_FALSE(expected);
    ASSERT_TRUE(expected.error().debug().starts_with(c.kind)) << expected.error().debug();

    // The relative path bad.yaml resolves inside the temporary folder, which is the working
    // directory.
    auto result = run_to_end({.args = {"-c", "bad.yaml"}, .working_dir = dir.path()});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "Error: " + expected.error().debug() + "\n");
    EXPECT_EQ(result.out, "");
  }
}

TEST(StartupConfiguration, FallsBackToConfigDefaultYamlButLogsTheGivenPath) {
  // The model name is what /v1/models must report if config/default.yaml was the file read.
  const std::string fallback = std::string(kLoopbackServer) + "llm:\n  model: \"from-default\"\n";
  struct Case {
    std::vector<std::string> args;
    std::string logged;
  };
  // Even when the fallback is loaded, the log shows the requested path quoted and escaped: for
  // no\such "file".yaml, the backslash comes out doubled and each quote gets a backslash before
  // it.
  const Case cases[] = {
      {{}, R"(Configuration loaded from: "quorvane.yaml")"},
      {{"-c", "no\\such \"file\".yaml"}, R"(Configuration loaded from: "no\\such \"file\".yaml")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.logged);
    ProxyProcess proxy({.args = c.args, .files = {{"config/default.yaml", fallback}}});
    ASSERT_TRUE(proxy.wait_listening()) << proxy.out() << proxy.err();
    EXPECT_TRUE(contains(proxy.out(), c.logged)) << proxy.out();
    // /v1/models reporting from-default proves that the fallback file configured the proxy.
    EXPECT_TRUE(contains(http_call("GET", proxy.url("/v1/models")).body, R"("id":"from-default")"));
  }
}

TEST(StartupConfiguration, FallsBackToTheUserConfigurationFolder) {
  TempDir xdg;
  // Written below XDG_CONFIG_HOME at quorvane/quorvane/config/config.yaml, the per-user place this
  // test expects the search to reach.
  xdg.write("quorvane/quorvane/config/config.yaml", std::string(kLoopbackServer) + "llm:\n  model: \"per-user\"\n");
  ProxyProcess proxy({.env = {{"XDG_CONFIG_HOME", xdg.path().string()}}});
  ASSERT_TRUE(proxy.wait_listening()) << proxy.out() << proxy.err();
  EXPECT_TRUE(contains(http_call("GET", proxy.url("/v1/models")).body, R"("id":"per-user")"));
}

TEST(StartupServer, BindAddressThatIsNoSocketAddressFailsAfterLogging) {
  // A host name, a missing port, a port above 65535 and an unbracketed IPv6 address must all fail
  // with the same validation error.
  for (std::string_view bind : {"localhost:8080", "127.0.0.1", "127.0.0.1:65536", "::1:8080"}) {
    SCOPED_TRACE(bind);
    auto result = run_to_end(
        {.args = {"-c", "c.yaml"}, .files = {{"c.yaml", "server:\n  bind: \"" + std::string(bind) + "\"\n"}}});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "Error: Config(Validation(\"Invalid bind address: invalid socket address syntax\"))\n");
    // The version and configuration lines appear but the server line never does, so the address is
    // checked after logging starts and before listening.
    EXPECT_TRUE(contains(result.out, kVersionLine)) << result.out;
    EXPECT_TRUE(contains(result.out, R"(Configuration loaded from: "c.yaml")")) << result.out;
    EXPECT_FALSE(contains(result.out, kServerLine)) << result.out;
  }
}

// Binds a throwaway IPv6 socket to ::1 with port 0; the descriptor is closed whether or not the
// bind succeeded.
bool ipv6_loopback_available() {
  const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound;
}

TEST(StartupServer, Ipv6BindAddressIsServed) {
  if (!ipv6_loopback_available()) GTEST_SKIP() << "no IPv6 loopback here";
  auto proxy = start_proxy("server:\n  bind: \"[::1]:0\"\n");
  ASSERT_TRUE(proxy);
  auto reply = http_call("GET", "http://[::1]:" + std::to_string(proxy->port()) + "/health");
  EXPECT_EQ(reply.status, 200) << reply.error;
  // The start line shows the bind address as configured, port 0 included, not the port the system
  // chose.
  EXPECT_TRUE(contains(proxy->out(), std::string(kServerLine) + "[::1]:0")) << proxy->out();
}

TEST(StartupServer, AddressInUseLogsTheStartLineThenFailsWithTheIoError) {
  // HeldPort keeps a loopback port occupied for the whole test, so the proxy's bind to it fails.
  HeldPort held;
  const std::string address = "127.0.0.1:" + std::to_string(held.port());
  auto result = run_to_end(
      {.args = {"-c", "c.yaml"}, .files = {{"c.yaml", "server:\n  bind: \"" + address + "\"\n"}}});
  EXPECT_EQ(result.status, 1);
  // The server line is logged before the bind is attempted.
  EXPECT_TRUE(contains(result.out, std::string(kServerLine) + address)) << result.out;
  // 98 is the Linux errno for an address in use; the rest is that error's debug form.
  EXPECT_EQ(result.err, "Error: Io(Os { code: 98, kind: AddrInUse, message: \"Address already in use\" })\n");
}

TEST(StartupLogging, FilterFromTheCommandLineOrTheConfiguration) {
  struct Case {
    std::string configured;
    std::vector<std::string> args;
    bool version_line;  // target quorvane, INFO
    bool server_line;   // target quorvane::server, INFO
  };
  // A command-line level replaces the configured one: error with -l debug lets both lines through,
  // while info with -l warn drops both.
  const Case cases[] = {
      {"error", {}, false, false},
      {"error", {"-l", "debug"}, true, true},
      {"error", {"--log-level", "INFO"}, true, true},
      {"error", {"-l", "3"}, true, true},
      {"info", {"-l", "warn"}, false, false},
      // Directives that do not parse make the whole filter "info".
      {"error", {"-l", "quorvane=loud"}, true, true},
      {"error", {"-l", ".debug"}, true, true},
      {"error", {"-l", "debug,quorvane=verbose"}, true, true},
      {"=nonsense", {}, true, true},
      // A plain word is a target that matches none of the program's events.
      {"info", {"-l", "nothing"}, false, false},
      // An empty filter lets nothing through.
      {"info", {"--log-level="}, false, false},
      // A target directive sets no level for the other targets.
      {"error", {"-l", "quorvane::server=debug"}, false, true},
      {"warn,quorvane::server=info", {}, false, true},
      {"quorvane=info,quorvane::server=off", {}, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.configured + " " + ::testing::PrintToString(c.args));
    ProcessOptions options{.args = c.args};
    // The configured level goes into the logging section; args carry any command-line override.
    auto proxy = start_proxy(std::string(kLoopbackServer) + "logging:\n  level: \"" + c.configured + "\"\n", options);
    ASSERT_TRUE(proxy);
    // Console lines are written before the listener is bound, so everything is there by now.
    const std::string out = proxy->out();
    EXPECT_EQ(contains(out, kVersionLine), c.version_line) << out;
    // The configuration line has the same target and level as the version line, so either both
    // appear or neither does.
    EXPECT_EQ(contains(out, "Configuration loaded from: \"quorvane-test.yaml\""), c.version_line) << out;
    EXPECT_EQ(contains(out, kServerLine), c.server_line) << out;
  }
}

TEST(StartupLogging, NoColorAndTheDatedLogFile) {
  struct Case {
    std::string file;  // the logging section's file
    std::string expected_prefix;  // the file's path below the working directory, before the date
    std::optional<std::string> no_color;
    bool colour;
  };
  // Any non-empty NO_COLOR turns colour off in both outputs, while unset or empty keeps it on; an
  // empty file name leaves the date alone as the file name, and a nested path gets its folders
  // created.
  const Case cases[] = {
      {"proxy.log", "proxy.log.", std::nullopt, true},
      {"proxy.log", "proxy.log.", "1", false},
      {"proxy.log", "proxy.log.", "", true},
      {"logs/deeper/q.log", "logs/deeper/q.log.", "yes", false},
      {"", "", "1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file + " NO_COLOR=" + c.no_color.value_or("<unset>"));
    TempDir dir;
    // before and after bracket the start-up, so the log's date can be either day.
    const auto before = std::chrono::system_clock::now();
    ProcessOptions options{.working_dir = dir.path(), .env = {{"NO_COLOR", c.no_color}}};
    auto proxy = start_proxy(std::string(kLoopbackServer) + "logging:\n  file: \"" + c.file + "\"\n", options);
    ASSERT_TRUE(proxy);
    const auto after = std::chrono::system_clock::now();

    // The day may change while the proxy starts.
    fs::path log_file;
    for (const auto& date : {utc_date(before), utc_date(after)})
      if (fs::exists(dir.path() / (c.expected_prefix + date))) log_file = dir.path() / (c.expected_prefix + date);
    ASSERT_FALSE(log_file.empty()) << "no dated log file " << c.expected_prefix << utc_date(after);

    // The writer thread writes on its own time.
    wait_for_text(log_file, kServerLine);
    const std::string logged = read_text(log_file);
    EXPECT_TRUE(contains(logged, kVersionLine)) << logged;
    EXPECT_TRUE(contains(logged, kServerLine)) << logged;
    // An escape followed by a bracket marks colour; the file must follow the same colour choice as
    // the console.
    EXPECT_EQ(contains(logged, "\x1b["), c.colour) << logged;
    EXPECT_EQ(contains(proxy->out(), "\x1b["), c.colour) << proxy->out();
    EXPECT_TRUE(contains(proxy->out(), kServerLine)) << "the console is written as well";
  }
}

TEST(StartupLogging, LogFileThatCannotBeCreatedStopsBeforeAnyOutput) {
  TempDir dir;
  // A regular file called blocked stands where a folder is needed, so blocked/x.log cannot be
  // created.
  dir.write("blocked", "a file where a folder is needed");
  auto result = run_to_end({.args = {"-c", "c.yaml"},
                            .working_dir = dir.path(),
                            .files = {{"c.yaml", std::string(kLoopbackServer) + "logging:\n  file: \"blocked/x.log\"\n"}}});
  EXPECT_EQ(result.status, 1);
  // The message comes from setting up the file appender, and the empty stdout shows this fails
  // before any line is logged.
  EXPECT_TRUE(result.err.starts_with("initializing rolling file appender failed")) << result.err;
  EXPECT_EQ(result.out, "");
}

TEST(StartupLogging, ConsoleWithoutAReaderCostsTheLinesNotTheProcess) {
  int ends[2];
  // ends[0] is the read end and is closed at once, so writes to ends[1], used as the proxy's
  // stdout, have no reader and fail with a broken pipe.
  ASSERT_EQ(::pipe(ends), 0);
  ::close(ends[0]);
  auto proxy = start_proxy(kLoopbackServer, {.stdout_fd = ends[1]});
  ::close(ends[1]);
  ASSERT_TRUE(proxy);
  // The proxy must still answer and keep running after its console writes have failed.
  EXPECT_EQ(http_call("GET", proxy->url("/health")).status, 200);
  EXPECT_TRUE(proxy->running());
}

}  // namespace
}  // namespace quorvane::e2e
