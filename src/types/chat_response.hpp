#pragma once
// A non-streamed chat-completion answer, read only from the local model's reply to the
// classification call. Read, never written.

#include <cstdint>
#include <string>
#include <vector>

#include "types/chat_request.hpp"

namespace quorvane {

struct Usage {
  std::uint32_t prompt_tokens = 0;
  std::uint32_t completion_tokens = 0;
  std::uint32_t total_tokens = 0;
};

struct ChatCompletionChoice {
  std::uint32_t index = 0;
  ChatMessage message;
  std::string finish_reason;
};

struct ChatCompletionResponse {
  std::string id;
  std::string object;
  std::uint64_t created = 0;
  std::string model;
  std::vector<ChatCompletionChoice> choices;
  Usage usage;
};

}  // namespace quorvane
