#pragma once
// The proxy's configuration record, read once at start-up from one YAML file and only read after.
// Every field is named after its YAML key with hyphens written as underscores. A default-built
// section is the section default (what a file without that section gives); a section that the file
// gives takes the per-key defaults for the keys it leaves out. The two differ only in
// ToolExecutionConfig::require_confirmation_for.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config_defaults.hpp"
#include "config/config_error.hpp"

namespace quorvane {

struct ServerConfig {
  std::string bind = default_bind();  // listen address; must not be empty
  std::string upstream_url = default_upstream_url();  // remote base URL; "/chat/completions" is appended
  std::uint64_t upstream_timeout_secs = 120;  // total limit of the server's shared HTTP client
  bool sanitize_tools = false;  // nothing reads it

  bool operator==(const ServerConfig&) const = default;
};

struct LlmConfig {
  std::string endpoint = default_endpoint();  // local chat-completions URL, used as written; must not be empty
  std::string model = default_model();  // the local model's name
  std::size_t max_context = 8192;  // local context budget in tokens
  float temperature = 0.1f;  // sent with the classification request
  float top_p = 0.9f;  // sent with the classification request
  std::uint32_t top_k = 40;  // nothing reads it
  float repeat_penalty = 1.1f;  // nothing reads it
  std::uint64_t timeout_secs = 30;  // limit of the classification call

  bool operator==(const LlmConfig&) const = default;
};

struct RoutingConfig {
  std::vector<std::string> local_only_intents;  // intent names routed local_only
  std::vector<std::string> remote_only_intents;  // intent names routed remote_only
  std::vector<std::string> fast_local_intents = default_fast_local_intents();  // may go straight to the local server
  float confidence_threshold = 0.8f;  // least accepted confidence; must lie in 0.0..1.0
  bool uncertain_fallback_to_remote = true;  // uncertain classifications go remote

  bool operator==(const RoutingConfig&) const = default;
};

struct TextCompressionConfig {
  std::size_t max_files_in_listing = 20;  // line limit of the user-message truncation
  std::size_t max_lines_per_file = 50;  // nothing reads it
  std::size_t max_diff_hunks = 10;  // nothing reads it
  bool include_file_sizes = true;  // nothing reads it
  bool include_timestamps = false;  // nothing reads it

  bool operator==(const TextCompressionConfig&) const = default;
};

struct ImagePipelineConfig {
  bool enabled = true;  // switch of the pipeline's image stage
  std::uint32_t max_dimension = 1024;  // must not be 0; nothing else reads it
  std::uint8_t jpeg_quality = 75;  // must lie in 1..100; nothing else reads it
  bool strip_metadata = true;  // nothing reads it
  std::string ocr_engine = default_ocr_engine();  // nothing reads it
  float ocr_fallback_threshold = 0.3f;  // nothing reads it
  std::uint32_t vision_caption_max_tokens = 128;  // nothing reads it
  bool drop_decorative = true;  // whether decorative images are dropped
  std::vector<std::string> allowed_extensions = default_allowed_extensions();  // nothing reads it
  std::vector<std::string> ignored_directories = default_ignored_directories();  // folders marking decorative images

  bool operator==(const ImagePipelineConfig&) const = default;
};

struct ToolExecutionConfig {
  bool enabled = true;  // switch of the local command planning
  std::vector<std::string> allowed_commands = default_allowed_commands();  // nothing reads it
  std::uint64_t command_timeout_sec = 30;  // nothing reads it
  std::size_t max_output_bytes = 65536;  // nothing reads it
  // Nothing reads it. Section default {"rm"}; a present section without the key gives {}.
  std::vector<std::string> require_confirmation_for = default_require_confirmation_for_section();

  bool operator==(const ToolExecutionConfig&) const = default;
};

struct CacheConfig {
  bool enabled = true;  // nothing reads it
  std::uint64_t ttl_minutes = 60;  // nothing reads it
  float similarity_threshold = 0.92f;  // nothing reads it
  bool image_hash_cache = true;  // nothing reads it
  std::string cache_dir = default_cache_dir();  // nothing reads it; no folder is made

  bool operator==(const CacheConfig&) const = default;
};

struct LoggingConfig {
  std::string level = default_log_level();  // log filter when the command line gives none
  std::string format = default_log_format();  // nothing reads it
  std::optional<std::string> file;  // daily log file name in the working directory, if any
  bool include_request_id = true;  // nothing reads it

  bool operator==(const LoggingConfig&) const = default;
};

struct Config {
  ServerConfig server;
  LlmConfig llm;
  RoutingConfig routing;
  TextCompressionConfig text_compression;
  ImagePipelineConfig image_pipeline;
  ToolExecutionConfig tool_execution;
  CacheConfig cache;
  LoggingConfig logging;

  // Finds the configuration file (the given path, then "config/default.yaml", then config.yaml in
  // the per-user configuration folder) and returns what from_file gives for the first that exists.
  static std::expected<Config, ConfigError> load(std::string_view path);

  // Reads, parses and validates one file.
  static std::expected<Config, ConfigError> from_file(const std::filesystem::path& path);

  // Parses and validates a configuration text: from_file without the file (a Parse or a
  // Validation error, never FileRead).
  static std::expected<Config, ConfigError> from_yaml_text(std::string_view text);

  // A deep copy; the record holds only values, so this is the copy constructor under its name.
  Config clone() const { return *this; }

  bool operator==(const Config&) const = default;
};

}  // namespace quorvane
