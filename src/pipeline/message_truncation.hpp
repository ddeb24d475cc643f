#pragma once
// Shortening of user messages for the remote routes: each becomes its plain text cut to a line limit.

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "error/proxy_error.hpp"
#include "types/chat_request.hpp"

namespace quorvane {

// The text unchanged when it has at most `max_lines` lines; otherwise the header
// "[Output truncated: N lines -> showing first M]" and the first M lines, each ending in "\n".
std::string truncate_lines(std::size_t max_lines, std::string_view text);

// User messages become plain strings cut to max-files-in-listing lines; all others are copied.
// The error outcome is never produced.
std::expected<std::vector<ChatMessage>, ProxyError> truncate_user_messages(
    const TextCompressionConfig& compression, std::span<const ChatMessage> messages);

}  // namespace quorvane
