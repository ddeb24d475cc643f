#pragma once
// Defaults of the configuration keys whose default is a text or a list. Each call yields a fresh
// value; the defaults of numbers and booleans are the member initialisers in config.hpp.

#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

// The two default URLs, kept here so that the records, the default file and the tests agree.
// The upstream names a reserved domain: nothing is ever sent anywhere until the user sets it.
inline constexpr std::string_view kDefaultUpstreamUrl = "https://inference.example/v1";
inline constexpr std::string_view kDefaultLocalEndpoint = "http://127.0.0.1:8081/v1/chat/completions";

std::string default_bind();
std::string default_upstream_url();
std::string default_endpoint();
std::string default_model();
std::vector<std::string> default_fast_local_intents();
std::string default_ocr_engine();
std::vector<std::string> default_allowed_extensions();
std::vector<std::string> default_ignored_directories();
std::vector<std::string> default_allowed_commands();
std::string default_cache_dir();
std::string default_log_level();
std::string default_log_format();
// What `require-confirmation-for` holds when the whole tool-execution section is left out. A
// section that is present without the key gives the empty list instead.
std::vector<std::string> default_require_confirmation_for_section();

}  // namespace quorvane
