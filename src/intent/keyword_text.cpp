#include "intent/keyword_text.hpp"

#include "platform/text/unicode_case.hpp"
#include "types/message_text.hpp"

namespace quorvane {

const ChatMessage* last_user_message(std::span<const ChatMessage> messages) {
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    if (it->role == Role::User) return &*it;
  }
  return nullptr;
}

bool is_empty_content(const MessageContent& content) {
  if (const auto* plain = content.plain_if()) return plain->empty();
  const auto* parts = content.parts_if();
  return !parts || parts->empty();
}

std::string lowered_search_text(const MessageContent& content) {
  // Lowering the joined text once gives the same text as lowering each part: the "\n" between
  // parts is no letter, so no case rule (final sigma included) looks across it.
  if (const auto* plain = content.plain_if()) return text::to_lower(*plain);
  return text::to_lower(text_content(content));
}

}  // namespace quorvane
