#pragma once
// The chat-completion request as a client sends it, as the proxy holds it and as it is written again
// for every outgoing call. What these records do not hold does not leave the proxy.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "types/tool.hpp"

namespace quorvane {

enum class Role { System, User, Assistant, Tool };

// "system", "user", "assistant", "tool".
std::string_view role_name(Role role);

struct ImageUrl {
  std::string url;
  std::optional<std::string> detail;

  bool operator==(const ImageUrl&) const = default;
};

// A text part or an image part, told apart on the wire by its "type" member.
struct ContentPart {
  struct Text {
    std::string text;
    bool operator==(const Text&) const = default;
  };
  struct ImageUrl {
    ::quorvane::ImageUrl image_url;
    bool operator==(const ImageUrl&) const = default;
  };
  std::variant<Text, ImageUrl> value;

  static ContentPart text(std::string text) { return ContentPart{Text{std::move(text)}}; }
  static ContentPart image(::quorvane::ImageUrl image_url) {
    return ContentPart{ImageUrl{std::move(image_url)}};
  }
  bool is_text() const { return value.index() == 0; }
  // The text of a text part, nullptr for an image part.
  const std::string* text_if() const {
    const auto* t = std::get_if<Text>(&value);
    return t ? &t->text : nullptr;
  }
  const ::quorvane::ImageUrl* image_if() const {
    const auto* i = std::get_if<ImageUrl>(&value);
    return i ? &i->image_url : nullptr;
  }

  bool operator==(const ContentPart&) const = default;
};

// A message's content: a plain string or a list of parts, written back in the form it was read in;
// or none at all, which only an assistant message that carries tool calls may have (written as null).
struct MessageContent {
  using Plain = std::string;
  using Parts = std::vector<ContentPart>;
  using None = std::monostate;
  std::variant<Plain, Parts, None> value;

  MessageContent() = default;
  MessageContent(std::string text) : value(std::in_place_index<0>, std::move(text)) {}
  MessageContent(const char* text) : value(std::in_place_index<0>, text) {}
  MessageContent(std::vector<ContentPart> parts) : value(std::in_place_index<1>, std::move(parts)) {}
  static MessageContent none() {
    MessageContent content;
    content.value.emplace<None>();
    return content;
  }

  bool is_plain() const { return value.index() == 0; }
  bool is_none() const { return value.index() == 2; }
  const Plain& plain() const { return std::get<0>(value); }
  const Parts& parts() const { return std::get<1>(value); }
  Plain* plain_if() { return std::get_if<0>(&value); }
  Parts* parts_if() { return std::get_if<1>(&value); }
  const Plain* plain_if() const { return std::get_if<0>(&value); }
  const Parts* parts_if() const { return std::get_if<1>(&value); }

  // The content's plain text, as formatting it with "{}" shows it (see message_text.hpp).
  std::string display() const;

  bool operator==(const MessageContent&) const = default;
};

struct ChatMessage {
  Role role = Role::User;
  MessageContent content;
  std::optional<std::string> name;
  std::optional<std::string> tool_call_id;
  std::optional<std::vector<ToolCall>> tool_calls;

  // A deep copy; records own everything inside them, so this is the copy constructor.
  ChatMessage clone() const { return *this; }

  bool operator==(const ChatMessage&) const = default;
};

struct StreamOptions {
  bool include_usage = false;

  bool operator==(const StreamOptions&) const = default;
};

struct ChatCompletionRequest {
  std::string model;
  std::vector<ChatMessage> messages;
  std::optional<float> temperature;
  std::optional<float> top_p;
  std::optional<std::uint32_t> max_tokens;
  std::optional<bool> stream;
  std::optional<StreamOptions> stream_options;
  std::optional<std::vector<Tool>> tools;
  std::optional<ToolChoice> tool_choice;
  std::optional<std::vector<std::string>> stop;

  bool operator==(const ChatCompletionRequest&) const = default;
};

}  // namespace quorvane
