#include "stats/stats.hpp"

namespace quorvane {

ModelStats& Stats::model(std::string_view name) {
  auto it = per_model.find(name);
  if (it == per_model.end()) it = per_model.emplace(std::string(name), ModelStats{}).first;
  return it->second;
}

namespace {
void add_model_usage(Stats& stats, std::string_view model, std::uint64_t input_tokens,
                     std::uint64_t output_tokens, std::uint64_t requests) {
  ModelStats& entry = stats.model(model);
  entry.requests += requests;
  entry.input_tokens += input_tokens;
  entry.output_tokens += output_tokens;
}
}  // namespace

void record_local_llm_usage(Stats& stats, std::string_view model, std::uint64_t input_tokens,
                            std::uint64_t output_tokens) {
  stats.llm.requests += 1;
  stats.llm.input_tokens += input_tokens;
  stats.llm.output_tokens += output_tokens;
  add_model_usage(stats, model, input_tokens, output_tokens, 1);
}

void record_remote_usage(Stats& stats, std::string_view model, std::uint64_t input_tokens,
                         std::uint64_t output_tokens) {
  stats.remote.requests += 1;
  stats.remote.input_tokens += input_tokens;
  stats.remote.output_tokens += output_tokens;
  add_model_usage(stats, model, input_tokens, output_tokens, 1);
}

void record_bypass_request(Stats& stats, std::string_view model) {
  stats.remote.bypass_requests += 1;
  stats.model(model).requests += 1;
}

void record_remote_stream_start(Stats& stats, std::string_view model) {
  stats.remote.stream_requests += 1;
  stats.model(model).stream_requests += 1;
}

void record_local_stream_start(Stats& stats, std::string_view model) {
  stats.llm.stream_requests += 1;
  stats.model(model).stream_requests += 1;
}

void record_bypass_tokens(Stats& stats, std::string_view model, std::uint64_t input_tokens,
                          std::uint64_t output_tokens) {
  stats.remote.input_tokens += input_tokens;
  stats.remote.output_tokens += output_tokens;
  add_model_usage(stats, model, input_tokens, output_tokens, 0);
}

void record_stream_usage(Stats& stats, bool is_local, std::string_view model,
                         std::uint64_t input_tokens, std::uint64_t output_tokens) {
  if (is_local) {
    stats.llm.stream_input_tokens += input_tokens;
    stats.llm.stream_output_tokens += output_tokens;
  } else {
    stats.remote.stream_input_tokens += input_tokens;
    stats.remote.stream_output_tokens += output_tokens;
  }
  add_model_usage(stats, model, input_tokens, output_tokens, 0);
}

void record_stream_mid_error(Stats& stats) { stats.remote.stream_mid_errors += 1; }

void record_local_reply(Stats& stats, std::uint64_t estimated_input_tokens) {
  stats.local.requests += 1;
  stats.local.input_tokens_estimated += estimated_input_tokens;
}

}  // namespace quorvane
