#pragma once
// Proposes local commands for a request the proxy may answer itself. Nothing is ever run.

#include <span>
#include <vector>

#include "config/config.hpp"
#include "intent/intent.hpp"
#include "pipeline/pipeline_result.hpp"
#include "types/chat_request.hpp"

namespace quorvane {

// At most an "ls" and a "find", chosen by keywords of the lower-cased last user message.
std::vector<PlannedCommand> plan_local_commands(std::span<const ChatMessage> messages);

// plan_local_commands when tool execution is on and the intent is SHELL, or SIMPLE_CODE above 0.8.
std::vector<PlannedCommand> maybe_plan_local_commands(const ToolExecutionConfig& tools,
                                                      const IntentClassification& classification,
                                                      std::span<const ChatMessage> messages);

}  // namespace quorvane
