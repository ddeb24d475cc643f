#pragma once
// The command line: a configuration path and an optional log filter. Help, version and usage
// errors are answered by the parser itself; the caller only learns the exit status.

#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace CLI {
class App;
}

namespace quorvane {

inline constexpr const char* kDefaultConfigPath = "quorvane.yaml";

struct Args {
  std::string config = kDefaultConfigPath;  // configuration file to load
  std::optional<std::string> log_level;     // log filter; the configured level when absent

  bool operator==(const Args&) const = default;
};

// The parser has written its output and the process should end with this status:
// 0 after help or version, 2 for a rejected command line.
struct CliExit {
  int status;
};

// The command definition: name, version, about text and the two options.
std::unique_ptr<CLI::App> build_cli_command();

// Reads argv (argv[0] is the program name) against build_cli_command. Help and version go to
// `out`, errors and usage to `err`.
std::variant<Args, CliExit> parse_args(int argc, const char* const* argv, std::ostream& out,
                                       std::ostream& err);
// The same with standard output and standard error.
std::variant<Args, CliExit> parse_args(int argc, const char* const* argv);

}  // namespace quorvane
