/*
 * Implements the per-model lookup and the booking functions behind the /stats counters. Each
 * record_ function picks a group (local, llm or remote), adds to it, then books the same numbers
 * in the model's entry through Stats::model, whose refusal drops only the per-model part. None of
 * them locks: the caller holds the write lock for the whole call.
 */
#include "stats/stats.hpp"

#include <utility>

#include "platform/log/log.hpp"

namespace quorvane {

namespace {
constexpr std::string_view kTarget = "quorvane::server";
}  // namespace

// A refused name is logged under the statistics write lock, but only the first time for each limit,
// so a client that sends many cannot fill the log or hold the lock with it.
ModelStats* Stats::model(std::string_view name) {
  // Checked before the lookup, so an over-long name is never stored: 257 bytes are refused, 256
  // accepted.
  if (name.size() > kMaxModelNameBytes) {
    // std::exchange sets the flag and returns its old value, so only the first refusal logs.
    if (!std::exchange(limits_logged.name_length, true))
      log::warn(kTarget,
                "Model name longer than {} bytes: its requests count in their path's totals but get no "
                "per-model statistics (logged once)",
                kMaxModelNameBytes);
    return nullptr;
  }
  // Known names are found before the size check, so they keep counting once the table is full.
  if (auto it = per_model.find(name); it != per_model.end()) return &it->second;
  if (per_model.size() >= kMaxModelEntries) {
    if (!std::exchange(limits_logged.entry_count, true))
      log::warn(kTarget,
                "Per-model statistics are full at {} models: requests of further models count in their "
                "path's totals but get no per-model statistics (logged once)",
                kMaxModelEntries);
    return nullptr;
  }
  // std::map does not move its nodes, so the returned pointer stays valid across later insertions.
  return &per_model.emplace(std::string(name), ModelStats{}).first->second;
}

namespace {
// requests is 0 for token-only bookings, whose request was already counted at stream start or by
// record_bypass_request.
void add_model_usage(Stats& stats, std::string_view model, std::uint64_t input_tokens,
                     std::uint64_t output_tokens, std::uint64_t requests) {
  ModelStats* entry = stats.model(model);
  if (!entry) return;
  entry->requests += requests;
  entry->input_tokens += input_tokens;
  entry->output_tokens += output_tokens;
}

void add_reply_usage(Stats& stats, PeerStats& peer, std::string_view model, std::uint64_t input_tokens,
                     std::uint64_t output_tokens) {
  peer.requests += 1;
  peer.input_tokens += input_tokens;
  peer.output_tokens += output_tokens;
  add_model_usage(stats, model, input_tokens, output_tokens, 1);
}

// A stream's request is counted here; its tokens come later through record_stream_usage with no
// request.
void add_stream_start(Stats& stats, PeerStats& peer, std::string_view model) {
  peer.stream_requests += 1;
  if (ModelStats* entry = stats.model(model)) entry->stream_requests += 1;
}
}  // namespace

void record_local_llm_usage(Stats& stats, std::string_view model, std::uint64_t input_tokens,
                            std::uint64_t output_tokens) {
  add_reply_usage(stats, stats.llm, model, input_tokens, output_tokens);
}

void record_remote_usage(Stats& stats, std::string_view model, std::uint64_t input_tokens,
                         std::uint64_t output_tokens) {
  add_reply_usage(stats, stats.remote, model, input_tokens, output_tokens);
}

void record_bypass_request(Stats& stats, std::string_view model) {
  stats.remote.bypass_requests += 1;
  if (ModelStats* entry = stats.model(model)) entry->requests += 1;
}

void record_remote_stream_start(Stats& stats, std::string_view model) { add_stream_start(stats, stats.remote, model); }

void record_local_stream_start(Stats& stats, std::string_view model) { add_stream_start(stats, stats.llm, model); }

void record_bypass_tokens(Stats& stats, std::string_view model, std::uint64_t input_tokens,
                          std::uint64_t output_tokens) {
  // Bypass tokens go into the remote group's non-streamed token counters, though the request went
  // to bypass_requests.
  stats.remote.input_tokens += input_tokens;
  stats.remote.output_tokens += output_tokens;
  add_model_usage(stats, model, input_tokens, output_tokens, 0);
}

void record_stream_usage(Stats& stats, bool is_local, std::string_view model,
                         std::uint64_t input_tokens, std::uint64_t output_tokens) {
  // Streamed tokens stay apart from non-streamed ones in the group but merge in the model's entry.
  PeerStats& peer = is_local ? stats.llm : stats.remote;
  peer.stream_input_tokens += input_tokens;
  peer.stream_output_tokens += output_tokens;
  add_model_usage(stats, model, input_tokens, output_tokens, 0);
}

void record_stream_mid_error(Stats& stats) { stats.remote.stream_mid_errors += 1; }

void record_local_reply(Stats& stats, std::uint64_t estimated_input_tokens) {
  stats.local.requests += 1;
  stats.local.input_tokens_estimated += estimated_input_tokens;
}

}  // namespace quorvane
