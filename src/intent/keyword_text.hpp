#pragma once
// What keyword matching looks at: the last user message, lower-cased by the full Unicode mapping,
// a parts list as its text parts joined with "\n".

#include <span>
#include <string>
#include <string_view>

#include "types/chat_request.hpp"

namespace quorvane {

// The last message whose role is user, or nullptr.
const ChatMessage* last_user_message(std::span<const ChatMessage> messages);

// A plain string of length zero, a parts list without parts, or no content.
bool is_empty_content(const MessageContent& content);

// The lower-cased plain text that keywords are searched in.
std::string lowered_search_text(const MessageContent& content);

}  // namespace quorvane
