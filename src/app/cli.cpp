/*
 * Defines the command line with CLI11 and reads argv into Args or an exit status. parse_args
 * splits each "--name=" word into the name and an empty word, reverses the words for CLI11's
 * vector form and parses them. Help, version and parse errors are written by app->exit and become
 * CliExit with status 0 or 2. Options that were given are copied into Args, and absent ones keep
 * the struct's defaults.
 */
#include "app/cli.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <iostream>
#include <vector>

#include "platform/version.hpp"

namespace quorvane {

namespace {
constexpr const char* kAbout =
    "Local LLM preprocessor - guards the boundary between workspace and remote inference APIs";
constexpr int kUsageErrorStatus = 2;
}  // namespace

std::unique_ptr<CLI::App> build_cli_command() {
  auto app = std::make_unique<CLI::App>(kAbout, "quorvane");
  app->set_version_flag("-V,--version", std::string("quorvane ") + kVersion, "Print version");
  app->set_help_flag("-h,--help", "Print help");
  // The validator rejects an empty value, including the empty word that parse_args makes from
  // "--config="; returning an empty string means the value is accepted.
  app->add_option("-c,--config", "Configuration file path")
      ->type_name("CONFIG")
      ->default_str(kDefaultConfigPath)
      ->check(CLI::Validator(
          [](std::string& value) {
            return value.empty() ? std::string("a value is required but none was supplied")
                                 : std::string();
          },
          "", "non-empty"));
  // The level text is not checked here, so any string passes.
  app->add_option("-l,--log-level", "Log level (trace, debug, info, warn, error)")
      ->type_name("LOG_LEVEL");
  return app;
}

std::variant<Args, CliExit> parse_args(int argc, const char* const* argv, std::ostream& out,
                                       std::ostream& err) {
  // "--name=" with nothing after it is an empty value; the parser would take it for a missing one.
  std::vector<std::string> words;
  bool options_ended = false;
  for (int i = 1; i < argc; ++i) {
    std::string word = argv[i];
    // Once "--" is seen, every later word passes through unchanged, "--" included.
    if (word == "--") options_ended = true;
    // The first '=' must also be the last character, so "--config=" becomes "--config" followed by
    // "", while "--a=b=" and "--=" stay unchanged.
    if (!options_ended && word.size() > 3 && word.starts_with("--") &&
        word.find('=') == word.size() - 1) {
      word.pop_back();
      words.push_back(std::move(word));
      words.emplace_back();
    } else {
      words.push_back(std::move(word));
    }
  }
  std::reverse(words.begin(), words.end());  // the vector form takes its words last first

  auto app = build_cli_command();
  try {
    app->parse(std::move(words));
  } catch (const CLI::CallForHelp& e) {
    app->exit(e, out, err);
    return CliExit{0};
  } catch (const CLI::CallForVersion& e) {
    app->exit(e, out, err);
    return CliExit{0};
  } catch (const CLI::ParseError& e) {
    app->exit(e, out, err);
    return CliExit{kUsageErrorStatus};
  }
  Args args;
  // count() is 0 when the option was not given, and then the field keeps its default value from
  // Args.
  if (auto* config = app->get_option("--config"); config->count() > 0)
    args.config = config->as<std::string>();
  if (auto* level = app->get_option("--log-level"); level->count() > 0)
    args.log_level = level->as<std::string>();
  return args;
}

std::variant<Args, CliExit> parse_args(int argc, const char* const* argv) {
  return parse_args(argc, argv, std::cout, std::cerr);
}

}  // namespace quorvane
