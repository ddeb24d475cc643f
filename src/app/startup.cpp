#include "app/startup.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <boost/system/system_error.hpp>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <new>
#include <string>
#include <system_error>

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

StartupOutcome run_start_up(int argc, const char* const* argv, http::Runtime& runtime);

// Until serving begins, memory that cannot be had ends the process at once, as a failed start-up:
// with the error's report and status 1. Near the end of the address space even the exception that
// would carry the failure up may not be had. Serving then handles it per connection.
class StartupMemoryGuard {
 public:
  StartupMemoryGuard() {
    report() = "Error: " + ProxyError(IoError::from_os(ENOMEM)).debug() + "\n";
    std::set_new_handler(&end_start_up);
  }
  static void release() { std::set_new_handler(nullptr); }
  ~StartupMemoryGuard() { release(); }
  StartupMemoryGuard(const StartupMemoryGuard&) = delete;
  StartupMemoryGuard& operator=(const StartupMemoryGuard&) = delete;

 private:
  static std::string& report() {
    static std::string text;
    return text;
  }
  [[noreturn]] static void end_start_up() {
    const std::string& text = report();
    [[maybe_unused]] const auto written = ::write(STDERR_FILENO, text.data(), text.size());
    ::_exit(kFailureStatus);
  }
};

// Libraries' static objects are built before main, when the report above cannot be formatted
// yet: memory missing that early ends the process the same way, with the same report written
// from a fixed text, instead of an abort from an exception that could not be allocated.
[[noreturn]] void end_before_main() {
  static constexpr std::string_view kReport =
      "Error: Io(Os { code: 12, kind: OutOfMemory, message: \"Cannot allocate memory\" })\n";
  [[maybe_unused]] const auto written = ::write(STDERR_FILENO, kReport.data(), kReport.size());
  ::_exit(kFailureStatus);
}

struct BeforeMainMemoryGuard {
  BeforeMainMemoryGuard() { std::set_new_handler(&end_before_main); }
};
// Runs before every static object of default priority in the program.
[[maybe_unused]] const BeforeMainMemoryGuard before_main_memory_guard __attribute__((init_priority(101)));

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

  StartupMemoryGuard::release();

  return std::move(*server).run(runtime);
}

namespace {

// A thread, a descriptor or memory that start-up could not get is a failed start-up like any
// other, whichever library it surfaced in.
StartupOutcome run_start_up(int argc, const char* const* argv, http::Runtime& runtime) {
  try {
    return async_main(argc, argv, runtime);
  } catch (const std::bad_alloc&) {
    return ProxyError(IoError::from_os(ENOMEM));
  } catch (const std::system_error& e) {
    return ProxyError(IoError::from_error_code(e.code()));
  } catch (const boost::system::system_error& e) {
    return ProxyError(IoError::from_error_code(e.code()));
  } catch (const std::exception& e) {
    return ProxyError(IoError::custom("Other", e.what()));
  }
}

}  // namespace

int process_main(int argc, const char* const* argv) {
  // A console whose reader went away must cost log lines, not the process: writes then fail with
  // EPIPE, which every writer already tolerates.
  std::signal(SIGPIPE, SIG_IGN);
  const StartupMemoryGuard memory_guard;
  auto runtime = http::Runtime::create();
  if (!runtime) {
    print_to_stderr(fmt::format("Failed building the Runtime: {}\n", runtime.error().message()));
    return kFailureStatus;
  }

  auto outcome = run_start_up(argc, argv, **runtime);
  // The process ends here on its own: the lines it logged on the way come before its report, unless
  // the console takes none within the flush's limit. Nothing after this waits for the writers.
  log::flush_logging();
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
