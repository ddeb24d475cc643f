#pragma once

#include <optional>
#include <vector>

#include "types/chat_request.hpp"
#include "types/tool.hpp"

namespace quorvane {

// What the server hands to one pipeline run; the run owns it.
struct PipelineRequest {
  std::vector<ChatMessage> messages;
  std::vector<ImageUrl> images;  // references to decide on; `detail` is not read
  std::optional<std::vector<Tool>> tools;  // carried along, never read
};

}  // namespace quorvane
