#include "server/startup.hpp"

#include <fmt/format.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "config/config.hpp"
#include "platform/log/log.hpp"
#include "platform/log/setup.hpp"
#include "platform/text/debug_quote.hpp"
#include "platform/version.hpp"

namespace quorvane {

namespace {

constexpr std::string_view kTarget = "quorvane";
constexpr int kFailureStatus = 1;

void print_to_stderr(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

StartupOutcome async_main(int argc, const char* const* argv, http::Runtime& runtime) {
  auto parsed = parse_args(argc, argv);
  if (auto* exit = std::get_if<CliExit>(&parsed)) return *exit;
  const Args& args = std::get<Args>(parsed);

  // No logging exists yet: what loading logs about its fallbacks is discarded.
  auto config = Config::load(args.config);
  if (!config) return std::move(config.error());

  const std::string& filter = args.log_level ? *args.log_level : config->logging.level;
  if (auto installed = log::install_logging(filter, config->logging.file); !installed)
    return FatalStop{installed.error()};

  log::info(kTarget, "Starting QUORVANE v{}", kVersion);
  // The path as given (or its default), also when loading fell back to another file.
  log::info(kTarget, "Configuration loaded from: {}", text::debug_quote(args.config));

  auto server = ProxyServer::create(std::move(*config));
  if (!server) return std::move(server.error());

  return std::visit([](auto&& stop) -> StartupOutcome { return std::move(stop); },
                    std::move(*server).run(runtime));
}

int process_main(int argc, const char* const* argv) {
  // A console whose reader went away must cost log lines, not the process: writes then fail with
  // EPIPE, which every writer already tolerates.
  std::signal(SIGPIPE, SIG_IGN);
  auto runtime = http::Runtime::create();
  if (!runtime) {
    print_to_stderr(fmt::format("Failed building the Runtime: {}\n", runtime.error().message()));
    return kFailureStatus;
  }

  auto outcome = async_main(argc, argv, **runtime);
  struct Report {
    int operator()(const CliExit& exit) const { return exit.status; }
    int operator()(const ConfigError& error) const {
      print_to_stderr("Error: " + error.debug() + "\n");
      return kFailureStatus;
    }
    int operator()(const ProxyError& error) const {
      print_to_stderr("Error: " + error.debug() + "\n");
      return kFailureStatus;
    }
    int operator()(const FatalStop& stop) const {
      print_to_stderr(stop.message + "\n");
      return kFailureStatus;
    }
  };
  return std::visit(Report{}, outcome);
}

}  // namespace quorvane
