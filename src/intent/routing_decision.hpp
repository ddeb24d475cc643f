#pragma once
// Where a request may be answered. The lower-case name is the display text.

#include <fmt/format.h>

#include <cstdint>
#include <string_view>

namespace quorvane {

enum class RoutingDecision : std::uint8_t {
  LocalOnly = 0,
  LocalThenRemote = 1,
  RemoteOnly = 2,
  // Reserved for a cache; the routing policy never yields it.
  Cached = 3,
};

// "local_only", "local_then_remote", "remote_only", "cached".
std::string_view route_name(RoutingDecision route);

}  // namespace quorvane

template <>
struct fmt::formatter<quorvane::RoutingDecision> : fmt::formatter<std::string_view> {
  template <typename FormatContext>
  auto format(quorvane::RoutingDecision route, FormatContext& ctx) const {
    return fmt::formatter<std::string_view>::format(quorvane::route_name(route), ctx);
  }
};
