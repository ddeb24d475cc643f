#pragma once

#include <vector>

#include "intent/intent_classification.hpp"
#include "intent/routing_decision.hpp"
#include "pipeline/planned_command.hpp"
#include "pipeline/processed_image.hpp"
#include "types/chat_request.hpp"

namespace quorvane {

// What a successful run gives back.
struct PipelineResult {
  IntentClassification classification;  // the one routing used
  std::vector<ChatMessage> messages;  // prepared for the route
  std::vector<ProcessedImage> images;  // one per reference, empty when the image stage did not run
  std::vector<PlannedCommand> planned_commands;  // empty unless the route is local_only
  bool is_local = false;  // route == LocalOnly
  RoutingDecision route = RoutingDecision::RemoteOnly;
};

}  // namespace quorvane
