#pragma once
// The process: main builds the runtime and runs the start-up routine, which parses the command
// line, loads the configuration, sets up logging, builds the server and serves. Start-up is
// strictly sequential and nothing is served before the listener is bound. This is the only place
// where the process ends on its own.

#include <string>
#include <variant>

#include "config/config_error.hpp"
#include "error/proxy_error.hpp"
#include "platform/runtime/runtime.hpp"
#include "app/cli.hpp"
#include "app/proxy_server.hpp"

namespace quorvane {

// A stop of start-up that is not an error value: its message goes to standard error as it is.
struct FatalStop {
  std::string message;
};

// How start-up ended; serving never ends with success. CliExit: the parser has answered (help,
// version or a rejected command line). ConfigError: loading the configuration failed, before any
// logging existed. ProxyError: a later step failed. FatalStop: a stop with its own message.
using StartupOutcome = std::variant<CliExit, ConfigError, ProxyError, FatalStop>;

StartupOutcome async_main(int argc, const char* const* argv, http::Runtime& runtime);

// The process entry: builds the runtime, runs async_main and reports how it ended. Returns the
// exit status: the parser's (0 or 2), or 1 after "Error: " and the error's debug form, or after a
// FatalStop's message, on standard error.
int process_main(int argc, const char* const* argv);

}  // namespace quorvane
