#pragma once
// A background check, for the log alone, of whether the upstream host takes TCP connections at
// all. Started when a streamed request could not be sent upstream; it changes no reply, counter or
// state, nobody waits for it, and it writes exactly one log line.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <string>

namespace quorvane {

inline constexpr std::chrono::milliseconds kTcpProbeLimit{5000};

// Starts tcp_probe on `address` ("host:port") as a detached task and returns at once.
void spawn_tcp_probe(const boost::asio::any_io_executor& executor, std::string address,
                     std::chrono::milliseconds limit = kTcpProbeLimit);

// Resolves the host and tries its addresses in order, the lookup and all attempts within `limit`;
// then logs "reachable", "unreachable: {error}" or "timed out ({limit}s)".
boost::asio::awaitable<void> tcp_probe(std::string address, std::chrono::milliseconds limit = kTcpProbeLimit);

}  // namespace quorvane
