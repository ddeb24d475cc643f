#include "pipeline/message_truncation.hpp"

#include <fmt/format.h>

#include "types/message_text.hpp"

namespace quorvane {
namespace {

// Lines end at "\n"; a "\r" right before it belongs to the ending. A final "\n" opens no line.
std::size_t count_lines(std::string_view text) {
  if (text.empty()) return 0;
  std::size_t lines = 0;
  for (char c : text)
    if (c == '\n') ++lines;
  if (text.back() != '\n') ++lines;
  return lines;
}

}  // namespace

std::string truncate_lines(std::size_t max_lines, std::string_view text) {
  const std::size_t total = count_lines(text);
  if (total <= max_lines) return std::string(text);

  std::string out = fmt::format("[Output truncated: {} lines -> showing first {}]\n", total, max_lines);
  std::size_t start = 0;
  for (std::size_t i = 0; i < max_lines; ++i) {
    // Fewer than `total` lines are taken, so every one of them ends with a line feed.
    const std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out += line;
    out.push_back('\n');
    start = end + 1;
  }
  return out;
}

std::expected<std::vector<ChatMessage>, ProxyError> truncate_user_messages(
    const TextCompressionConfig& compression, std::span<const ChatMessage> messages) {
  std::vector<ChatMessage> out;
  out.reserve(messages.size());
  for (const auto& message : messages) {
    if (message.role != Role::User) {
      out.push_back(message);
      continue;
    }
    ChatMessage shortened;
    shortened.role = Role::User;
    shortened.content = MessageContent(truncate_lines(compression.max_files_in_listing, text_content(message.content)));
    shortened.name = message.name;
    shortened.tool_call_id = message.tool_call_id;
    shortened.tool_calls = message.tool_calls;
    out.push_back(std::move(shortened));
  }
  return out;
}

}  // namespace quorvane
