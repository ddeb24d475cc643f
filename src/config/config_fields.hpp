/*
 * Drives both YAML readings through generic visitors: each table calls one callable per key with
 * the key, a reference to the field and a type name, so one lambda can read any field whatever its
 * type. with_field narrows that walk to a single key. present_section gives the starting value of
 * a section that the file names. The keys are visited in the order of the calls below.
 */
#pragma once
// The one table of the configuration's YAML keys: which key fills which field, and the name of the
// field's type in reading messages. Both readings walk these tables, so a key is spelled once.

#include <concepts>
#include <string_view>

#include "config/config.hpp"

namespace quorvane::config_fields {

// Sections are handed over as whole records. A reader descends into one by walking its fields
// through with_field, which dispatches to the matching visit_fields overload.
template <typename Visit>
void visit_sections(Config& c, Visit&& v) {
  v("server", c.server, "struct ServerConfig");
  v("llm", c.llm, "struct LlmConfig");
  v("routing", c.routing, "struct RoutingConfig");
  v("text-compression", c.text_compression, "struct TextCompressionConfig");
  v("image-pipeline", c.image_pipeline, "struct ImagePipelineConfig");
  v("tool-execution", c.tool_execution, "struct ToolExecutionConfig");
  v("cache", c.cache, "struct CacheConfig");
  v("logging", c.logging, "struct LoggingConfig");
}

template <typename Visit>
void visit_fields(ServerConfig& s, Visit&& v) {
  v("bind", s.bind, "a string");
  v("upstream-url", s.upstream_url, "a string");
  v("upstream-timeout-secs", s.upstream_timeout_secs, "u64");
  v("sanitize-tools", s.sanitize_tools, "a boolean");
}

template <typename Visit>
void visit_fields(LlmConfig& s, Visit&& v) {
  v("endpoint", s.endpoint, "a string");
  v("model", s.model, "a string");
  v("max-context", s.max_context, "usize");
  v("temperature", s.temperature, "f32");
  v("top-p", s.top_p, "f32");
  v("top-k", s.top_k, "u32");
  v("repeat-penalty", s.repeat_penalty, "f32");
  v("timeout-secs", s.timeout_secs, "u64");
}

template <typename Visit>
void visit_fields(RoutingConfig& s, Visit&& v) {
  v("local-only-intents", s.local_only_intents, "a sequence");
  v("remote-only-intents", s.remote_only_intents, "a sequence");
  v("fast-local-intents", s.fast_local_intents, "a sequence");
  v("confidence-threshold", s.confidence_threshold, "f32");
  v("uncertain-fallback-to-remote", s.uncertain_fallback_to_remote, "a boolean");
}

template <typename Visit>
void visit_fields(TextCompressionConfig& s, Visit&& v) {
  v("max-files-in-listing", s.max_files_in_listing, "usize");
  v("max-lines-per-file", s.max_lines_per_file, "usize");
  v("max-diff-hunks", s.max_diff_hunks, "usize");
  v("include-file-sizes", s.include_file_sizes, "a boolean");
  v("include-timestamps", s.include_timestamps, "a boolean");
}

template <typename Visit>
void visit_fields(ImagePipelineConfig& s, Visit&& v) {
  // Keys are looked up only within their own section's table, so "enabled" here, in tool-execution
  // and in cache fills three different fields.
  v("enabled", s.enabled, "a boolean");
  v("max-dimension", s.max_dimension, "u32");
  v("jpeg-quality", s.jpeg_quality, "u8");
  v("strip-metadata", s.strip_metadata, "a boolean");
  v("ocr-engine", s.ocr_engine, "a string");
  v("ocr-fallback-threshold", s.ocr_fallback_threshold, "f32");
  v("vision-caption-max-tokens", s.vision_caption_max_tokens, "u32");
  v("drop-decorative", s.drop_decorative, "a boolean");
  v("allowed-extensions", s.allowed_extensions, "a sequence");
  v("ignored-directories", s.ignored_directories, "a sequence");
}

template <typename Visit>
void visit_fields(ToolExecutionConfig& s, Visit&& v) {
  v("enabled", s.enabled, "a boolean");
  v("allowed-commands", s.allowed_commands, "a sequence");
  v("command-timeout-sec", s.command_timeout_sec, "u64");
  v("max-output-bytes", s.max_output_bytes, "usize");
  v("require-confirmation-for", s.require_confirmation_for, "a sequence");
}

template <typename Visit>
void visit_fields(CacheConfig& s, Visit&& v) {
  v("enabled", s.enabled, "a boolean");
  v("ttl-minutes", s.ttl_minutes, "u64");
  v("similarity-threshold", s.similarity_threshold, "f32");
  v("image-hash-cache", s.image_hash_cache, "a boolean");
  v("cache-dir", s.cache_dir, "a string");
}

template <typename Visit>
void visit_fields(LoggingConfig& s, Visit&& v) {
  v("level", s.level, "a string");
  v("format", s.format, "a string");
  // An optional string; the event reader turns an empty or null plain scalar into no value here.
  v("file", s.file, "a string");
  v("include-request-id", s.include_request_id, "a boolean");
}

// Calls found(field, type_name) for the field that the key names; false when it names none.
template <typename Record, typename Found>
bool with_field(Record& record, std::string_view key, Found&& found) {
  // The tables call v for every entry even after a match, so matched turns the later calls into
  // no-ops and found runs at most once.
  bool matched = false;
  auto visit = [&](std::string_view name, auto& field, std::string_view type_name) {
    if (!matched && name == key) {
      matched = true;
      found(field, type_name);
    }
  };
  // if constexpr picks the section table for the whole Config and the field table for a section
  // record. The branch not taken is not instantiated, so Config itself needs no visit_fields
  // overload.
  if constexpr (std::same_as<Record, Config>) visit_sections(record, visit);
  else visit_fields(record, visit);
  // False for an unknown key; the event reader then skips that key and reads on.
  return matched;
}

// A section that the file gives, before its keys are read: every key at its per-key default.
template <typename Section>
Section present_section() {
  // Value-initialising the section runs its member initialisers, so every field starts at its
  // per-key default.
  Section section{};
  // ToolExecutionConfig is the one section whose default-built value differs from its per-key
  // defaults. Clearing here turns {"rm"} into the empty list that a present section without the
  // key gets.
  if constexpr (std::same_as<Section, ToolExecutionConfig>) section.require_confirmation_for.clear();
  return section;
}

}  // namespace quorvane::config_fields
