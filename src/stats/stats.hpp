#pragma once
// The request and token counters, per path and per model, reported by "/stats". The counters only
// grow; callers hold the write lock of the shared record (RwLocked<Stats>) for one operation below,
// together with any additions that directly follow it.
//
// Model names come from clients, so the per-model table is bounded: a name longer than
// kMaxModelNameBytes, or a new name once the table holds kMaxModelEntries, gets no entry. Such a
// request still counts in its path's group; each limit is logged once, at WARN, when first met.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace quorvane {

// Real model names run to a few dozen bytes (a hub path with a quantisation tag stays well under a
// hundred), so these leave ample room while capping the table near 1024 * 256 bytes of names and
// the "/stats" report to a few hundred KiB.
inline constexpr std::size_t kMaxModelNameBytes = 256;
inline constexpr std::size_t kMaxModelEntries = 1024;

struct ModelStats {
  std::uint64_t requests = 0;         // non-streamed requests, bypass included
  std::uint64_t input_tokens = 0;     // prompt tokens, streamed and non-streamed
  std::uint64_t output_tokens = 0;    // completion tokens, streamed and non-streamed
  std::uint64_t stream_requests = 0;  // streamed requests to either peer

  bool operator==(const ModelStats&) const = default;
};

// Requests the proxy answered itself with the fixed local reply.
struct LocalStats {
  std::uint64_t requests = 0;
  std::uint64_t input_tokens_estimated = 0;

  bool operator==(const LocalStats&) const = default;
};

// The counters that both peers, the local model server and the upstream, have.
struct PeerStats {
  std::uint64_t requests = 0;
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::uint64_t stream_requests = 0;
  std::uint64_t stream_input_tokens = 0;
  std::uint64_t stream_output_tokens = 0;

  bool operator==(const PeerStats&) const = default;
};

// The upstream. `requests` counts neither bypass nor streamed requests.
struct RemoteStats : PeerStats {
  std::uint64_t bypass_requests = 0;
  std::uint64_t stream_mid_errors = 0;  // broken relays from either peer

  bool operator==(const RemoteStats&) const = default;
};

// Which of the per-model limits has been logged; each is logged once.
struct ModelLimitsLogged {
  bool name_length = false;
  bool entry_count = false;
};

struct Stats {
  LocalStats local;
  RemoteStats remote;
  PeerStats llm;  // the local model server
  // Keyed by the exact model name; std::string compares bytewise, so iteration is in byte order.
  // At most kMaxModelEntries entries, each name at most kMaxModelNameBytes long.
  std::map<std::string, ModelStats, std::less<>> per_model;
  ModelLimitsLogged limits_logged;

  // The entry of `name`, created with all counters 0 when missing and within the limits; nullptr
  // when the name is refused (and the limit logged the first time).
  ModelStats* model(std::string_view name);

  // The counters alone: what has been logged is no count.
  bool operator==(const Stats& other) const {
    return local == other.local && remote == other.remote && llm == other.llm && per_model == other.per_model;
  }
};

// A non-streamed reply of the local model server whose body was JSON.
void record_local_llm_usage(Stats& stats, std::string_view model, std::uint64_t input_tokens,
                            std::uint64_t output_tokens);
// A non-streamed reply of the upstream on the pipeline road whose body was JSON.
void record_remote_usage(Stats& stats, std::string_view model, std::uint64_t input_tokens,
                         std::uint64_t output_tokens);
// A bypass reply; counts no tokens (see record_bypass_tokens).
void record_bypass_request(Stats& stats, std::string_view model);
// A streamed request about to be sent to the upstream.
void record_remote_stream_start(Stats& stats, std::string_view model);
// A streamed request about to be sent to the local model server.
void record_local_stream_start(Stats& stats, std::string_view model);

// The tokens of a bypass reply: the remote group's and the model's token counters, no request.
void record_bypass_tokens(Stats& stats, std::string_view model, std::uint64_t input_tokens,
                          std::uint64_t output_tokens);
// Usage reported inside a relayed event stream, to the llm group when `is_local`, else to the
// remote group, and to the model's token counters.
void record_stream_usage(Stats& stats, bool is_local, std::string_view model,
                         std::uint64_t input_tokens, std::uint64_t output_tokens);
// A relayed event stream that broke after it had started, from either peer.
void record_stream_mid_error(Stats& stats);
// A request answered with the fixed local reply; no per-model entry is touched.
void record_local_reply(Stats& stats, std::uint64_t estimated_input_tokens);

}  // namespace quorvane
