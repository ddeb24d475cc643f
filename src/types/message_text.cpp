/*
 * Flattens a MessageContent into plain text, keeping only text and dropping image parts.
 * text_contains and display build on text_content. to_lowercase_content keeps the content's form
 * and lowers only the texts.
 */
#include "types/message_text.hpp"

#include "platform/text/unicode_case.hpp"

namespace quorvane {

// Image parts are skipped, so a list of images alone gives an empty vector.
std::vector<std::string> collect_text_parts(const std::vector<ContentPart>& parts) {
  std::vector<std::string> texts;
  for (const auto& part : parts) {
    if (const auto* text = part.text_if()) texts.push_back(*text);
  }
  return texts;
}

std::string text_content(const MessageContent& content) {
  if (const auto* plain = content.plain_if()) return *plain;
  const auto* parts = content.parts_if();
  if (!parts) return {};
  std::string joined;
  bool first = true;
  for (const auto& part : *parts) {
    const auto* text = part.text_if();
    if (!text) continue;
    // The separator goes only between texts actually added, so images leave no blank lines: [text
    // "a", image, text "b"] gives "a\nb".
    if (!first) joined.push_back('\n');
    joined += *text;
    first = false;
  }
  return joined;
}

bool text_contains(const MessageContent& content, std::string_view needle) {
  // A plain string is searched in place. Parts are searched in their joined text, so a needle
  // "a\nb" matches the parts "a" and "b".
  if (const auto* plain = content.plain_if()) return plain->find(needle) != std::string::npos;
  return text_content(content).find(needle) != std::string::npos;
}

MessageContent to_lowercase_content(const MessageContent& content) {
  if (const auto* plain = content.plain_if()) return MessageContent(text::to_lower(*plain));
  const auto* parts = content.parts_if();
  // None content comes back as an unchanged copy.
  if (!parts) return content;
  std::vector<ContentPart> lowered;
  lowered.reserve(parts->size());
  for (const auto& part : *parts) {
    if (const auto* text = part.text_if()) {
      lowered.push_back(ContentPart::text(text::to_lower(*text)));
    } else {
      // Image parts are copied unchanged.
      lowered.push_back(part);
    }
  }
  return MessageContent(std::move(lowered));
}

std::string MessageContent::display() const { return text_content(*this); }

}  // namespace quorvane
