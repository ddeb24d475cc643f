#pragma once
// Where a request may be answered, and the one place where the routing section is applied to a
// classification.

#include <fmt/format.h>

#include <cstdint>
#include <string_view>

#include "config/config.hpp"
#include "intent/intent.hpp"

namespace quorvane {

// The lower-case name is the display text.
enum class RoutingDecision : std::uint8_t {
  LocalOnly = 0,
  LocalThenRemote = 1,
  RemoteOnly = 2,
  // Reserved for a cache; the routing policy never yields it.
  Cached = 3,
};

// "local_only", "local_then_remote", "remote_only", "cached".
std::string_view route_name(RoutingDecision route);

// Explicit local list, explicit remote list, then confidence against the threshold. Writes exactly
// one DEBUG line (target quorvane::intent) naming the outcome.
RoutingDecision decide_route(const RoutingConfig& routing, const IntentClassification& classification);

}  // namespace quorvane

template <>
struct fmt::formatter<quorvane::RoutingDecision>
    : quorvane::DisplayNameFormatter<quorvane::RoutingDecision, quorvane::route_name> {};
