#include "intent/routing_policy.hpp"

#include "intent/float_text.hpp"
#include "platform/log/log.hpp"

namespace quorvane {
namespace {

constexpr std::string_view kTarget = "quorvane::intent";

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool listed(const std::vector<std::string>& entries, IntentKind intent) {
  for (const auto& entry : entries)
    if (intent_name_matches(entry, intent)) return true;
  return false;
}

}  // namespace

bool intent_name_matches(std::string_view entry, IntentKind intent) {
  const std::string_view name = intent_name(intent);
  if (entry.size() != name.size()) return false;
  for (std::size_t i = 0; i < entry.size(); ++i)
    if (ascii_lower(entry[i]) != ascii_lower(name[i])) return false;
  return true;
}

RoutingDecision decide_route(const RoutingConfig& routing, const IntentClassification& classification) {
  const IntentKind intent = classification.intent;

  if (listed(routing.local_only_intents, intent)) {
    log::debug(kTarget, "Routing: {} -> LOCAL_ONLY (explicit)", intent);
    return RoutingDecision::LocalOnly;
  }
  if (listed(routing.remote_only_intents, intent)) {
    log::debug(kTarget, "Routing: {} -> REMOTE_ONLY (explicit)", intent);
    return RoutingDecision::RemoteOnly;
  }

  // False when either side is NaN, which sends NaN to the low-confidence branch.
  if (classification.confidence >= routing.confidence_threshold) {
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
        if (routing.uncertain_fallback_to_remote) {
          log::debug(kTarget, "Routing: UNKNOWN -> REMOTE_ONLY (uncertain fallback)");
          return RoutingDecision::RemoteOnly;
        }
        log::debug(kTarget, "Routing: UNKNOWN -> LOCAL_THEN_REMOTE");
        return RoutingDecision::LocalThenRemote;
    }
  }

  if (routing.uncertain_fallback_to_remote) {
    log::debug(kTarget, "Routing: {} ({}) -> REMOTE_ONLY (low confidence fallback)", intent,
               plain_float(classification.confidence));
    return RoutingDecision::RemoteOnly;
  }
  log::debug(kTarget, "Routing: {} ({}) -> LOCAL_THEN_REMOTE (low confidence)", intent,
             plain_float(classification.confidence));
  return RoutingDecision::LocalThenRemote;
}

}  // namespace quorvane
