#pragma once
// Reading and writing the chat-completion records as JSON by the wire rules: exact keys, unknown
// keys skipped, array forms accepted, compact output in declaration order.

#include <expected>
#include <string>
#include <string_view>

#include "platform/json/json_error.hpp"
#include "types/chat_request.hpp"
#include "types/chat_response.hpp"

namespace quorvane {

// Reads one request value from the start of `body` (leading white space skipped) and stops at its
// end: whatever follows is not looked at. The error carries the path of the failing element.
std::expected<ChatCompletionRequest, json::JsonError> read_chat_request(std::string_view body);

// Reads a whole document holding one message; trailing white space only.
std::expected<ChatMessage, json::JsonError> read_chat_message(std::string_view document);

// Reads a whole answer document: one value, white space around it, nothing else.
std::expected<ChatCompletionResponse, json::JsonError> read_chat_response(std::string_view document);

// Compact JSON in declaration order, absent optional keys left out. Appends to `out`.
void write_chat_request(const ChatCompletionRequest& request, std::string& out);
std::string write_chat_request(const ChatCompletionRequest& request);
void write_chat_message(const ChatMessage& message, std::string& out);
std::string write_chat_message(const ChatMessage& message);

}  // namespace quorvane
