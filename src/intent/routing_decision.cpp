/*
 * Gives each route its lower-case display name, which the fmt formatter prints in log lines.
 */
#include "intent/routing_decision.hpp"

namespace quorvane {

std::string_view route_name(RoutingDecision route) {
  switch (route) {
    case RoutingDecision::LocalOnly: return "local_only";
    case RoutingDecision::LocalThenRemote: return "local_then_remote";
    case RoutingDecision::RemoteOnly: return "remote_only";
    case RoutingDecision::Cached: return "cached";
  }
  // For values outside the enum.
  return "remote_only";
}

}  // namespace quorvane
