/*
 * Applies the routing section to one classification. The explicit lists are checked first, local
 * before remote, so an intent named in both lists stays local. Otherwise a confidence at or above
 * the threshold picks a fixed route for each intent, and anything below it falls back on
 * uncertain_fallback_to_remote.
 */
#include "intent/routing_policy.hpp"

#include "platform/log/log.hpp"
#include "platform/text/decimal_float.hpp"

namespace quorvane {
namespace {

constexpr std::string_view kTarget = "quorvane::intent";

}  // namespace

std::string_view route_name(RoutingDecision route) {
  switch (route) {
    case RoutingDecision::LocalOnly: return "local_only";
    case RoutingDecision::LocalThenRemote: return "local_then_remote";
    case RoutingDecision::RemoteOnly: return "remote_only";
    case RoutingDecision::Cached: return "cached";
  }
  return "remote_only";
}

RoutingDecision decide_route(const RoutingConfig& routing, const IntentClassification& classification) {
  const IntentKind intent = classification.intent;

  if (intent_in_list(routing.local_only_intents, intent)) {
    log::debug(kTarget, "Routing: {} -> LOCAL_ONLY (explicit)", intent);
    return RoutingDecision::LocalOnly;
  }
  if (intent_in_list(routing.remote_only_intents, intent)) {
    log::debug(kTarget, "Routing: {} -> REMOTE_ONLY (explicit)", intent);
    return RoutingDecision::RemoteOnly;
  }

  // False when either side is NaN, which sends NaN to the low-confidence branch.
  if (classification.confidence >= routing.confidence_threshold) {
    // Every enumerator has a case that returns, so a confident classification never reaches the
    // low-confidence code below.
    switch (intent) {
      case IntentKind::Shell:
      case IntentKind::Meta:
        log::debug(kTarget, "Routing: {} -> LOCAL_ONLY (high confidence)", intent);
        return RoutingDecision::LocalOnly;
      case IntentKind::SimpleCode:
      case IntentKind::Debug:
      case IntentKind::Review:
      case IntentKind::Vision:
        log::debug(kTarget, "Routing: {} -> LOCAL_THEN_REMOTE", intent);
        return RoutingDecision::LocalThenRemote;
      case IntentKind::Architecture:
      case IntentKind::Exploration:
        log::debug(kTarget, "Routing: {} -> REMOTE_ONLY", intent);
        return RoutingDecision::RemoteOnly;
      case IntentKind::Unknown:
        // A confident Unknown still obeys the same fallback flag as a doubtful answer.
        if (routing.uncertain_fallback_to_remote) {
          log::debug(kTarget, "Routing: UNKNOWN -> REMOTE_ONLY (uncertain fallback)");
          return RoutingDecision::RemoteOnly;
        }
        log::debug(kTarget, "Routing: UNKNOWN -> LOCAL_THEN_REMOTE");
        return RoutingDecision::LocalThenRemote;
    }
  }

  // Example: with threshold 0.7 and the flag set, DEBUG at 0.5 goes remote only, while DEBUG at
  // 0.7 would go local then remote.
  if (routing.uncertain_fallback_to_remote) {
    log::debug(kTarget, "Routing: {} ({}) -> REMOTE_ONLY (low confidence fallback)", intent,
               text::plain_decimal(classification.confidence));
    return RoutingDecision::RemoteOnly;
  }
  // Without the flag, a doubtful answer is still tried locally first.
  log::debug(kTarget, "Routing: {} ({}) -> LOCAL_THEN_REMOTE (low confidence)", intent,
             text::plain_decimal(classification.confidence));
  return RoutingDecision::LocalThenRemote;
}

}  // namespace quorvane
