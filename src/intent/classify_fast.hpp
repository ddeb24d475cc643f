#pragma once
// The keyword classifier: fixed phrases searched in the lower-cased last user message. Cheap,
// stateless and without failure; the fast local routing uses it directly and the pipeline falls
// back to it when the local model cannot classify.

#include <span>

#include "intent/intent.hpp"
#include "types/chat_request.hpp"

namespace quorvane {

IntentClassification classify_fast(std::span<const ChatMessage> messages);

}  // namespace quorvane
