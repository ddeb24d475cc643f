#include "intent/keyword_text.hpp"

#include <cstring>

#include "platform/text/unicode_case.hpp"

namespace quorvane {

const ChatMessage* last_user_message(std::span<const ChatMessage> messages) {
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    if (it->role == Role::User) return &*it;
  }
  return nullptr;
}

bool is_empty_content(const MessageContent& content) {
  if (const auto* plain = content.plain_if()) return plain->empty();
  return content.parts().empty();
}

std::string lowered_search_text(const MessageContent& content) {
  if (const auto* plain = content.plain_if()) return text::to_lower(*plain);
  // Lowering each part and joining gives the same text as text_contains on the lowered content,
  // built once instead of once per keyword.
  std::string joined;
  bool first = true;
  for (const auto& part : content.parts()) {
    const auto* text = part.text_if();
    if (!text) continue;
    if (!first) joined.push_back('\n');
    joined += text::to_lower(*text);
    first = false;
  }
  return joined;
}

bool contains_bytes(std::string_view haystack, std::string_view needle) {
  if (needle.empty()) return true;
  return ::memmem(haystack.data(), haystack.size(), needle.data(), needle.size()) != nullptr;
}

}  // namespace quorvane
