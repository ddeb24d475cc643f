/*
 * Definitions of the text and list defaults declared in the header. Each builds its value anew on
 * every call, so a caller that edits a result leaves later defaults untouched.
 */
#include "config/config_defaults.hpp"

namespace quorvane {

std::string default_bind() { return "127.0.0.1:8080"; }
std::string default_upstream_url() { return std::string(kDefaultUpstreamUrl); }
std::string default_endpoint() { return std::string(kDefaultLocalEndpoint); }
std::string default_model() { return "qwen2-vl-7b-instruct-q4_k_m"; }
std::vector<std::string> default_fast_local_intents() { return {"SHELL", "META"}; }
std::string default_ocr_engine() { return "tesseract"; }
std::vector<std::string> default_allowed_extensions() {
  return {".png", ".jpg", ".jpeg", ".gif", ".webp", ".bmp"};
}
std::vector<std::string> default_ignored_directories() {
  return {"assets", "icons", "images", "img", "static", "public"};
}
std::vector<std::string> default_allowed_commands() {
  return {"ls", "find", "grep", "wc", "cat", "head", "tail", "git", "dotnet", "cargo", "npm"};
}
std::string default_cache_dir() { return ".cache/quorvane"; }
std::string default_log_level() { return "info"; }
std::string default_log_format() { return "pretty"; }
// This is the one default a present section does not use: config_fields::present_section clears
// this list, so {"rm"} holds only when the tool-execution section is absent.
std::vector<std::string> default_require_confirmation_for_section() { return {"rm"}; }

}  // namespace quorvane
