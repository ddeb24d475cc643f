#pragma once
// The one place where the routing section is applied to a classification.

#include "config/config.hpp"
#include "intent/intent_classification.hpp"
#include "intent/routing_decision.hpp"

namespace quorvane {

// Explicit local list, explicit remote list, then confidence against the threshold. Writes exactly
// one DEBUG line (target quorvane::intent) naming the outcome.
RoutingDecision decide_route(const RoutingConfig& routing, const IntentClassification& classification);

// Whether a configured intent name equals the intent's upper-case name, ignoring ASCII case only.
bool intent_name_matches(std::string_view entry, IntentKind intent);

}  // namespace quorvane
