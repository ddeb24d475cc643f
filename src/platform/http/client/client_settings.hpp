#pragma once
// The settings of one HTTP client. An absent limit is the transport's default (no total limit,
// libcurl's connect limit and idle age, no keep-alive probes).

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "platform/http/limits.hpp"

namespace quorvane::http {

struct ClientSettings {
  // From the start of connecting to the last byte of the body, streamed bodies included.
  std::optional<std::chrono::milliseconds> total_timeout = std::nullopt;
  std::optional<std::chrono::milliseconds> connect_timeout = std::nullopt;
  // How long an idle pooled connection is kept for reuse.
  std::optional<std::chrono::seconds> pool_idle_timeout = std::nullopt;
  // TCP keep-alive: first probe after this long without traffic, then at the same interval.
  std::optional<std::chrono::seconds> tcp_keepalive = std::nullopt;
  // Bytes of a streamed body held for a slow consumer before the transfer is paused.
  std::size_t stream_buffer_bytes = 256 * 1024;
  // A PEM file of the certificates to trust for TLS peers, in place of the system's bundle. Unset:
  // SSL_CERT_FILE when the environment names one, as for OpenSSL's own default store; else the
  // system's.
  std::optional<std::string> ca_file = std::nullopt;
  // Bytes of a reply body that a whole call holds; a longer reply fails as unreadable. Also what a
  // caller that reads a streamed body whole should hold of it.
  std::size_t whole_reply_limit = limits::kPeerReplyLimit;
  // Curl threads, each with its own share of the pool; 0 picks one per two processors, up to 4.
  std::size_t transport_threads = 0;
};

}  // namespace quorvane::http
