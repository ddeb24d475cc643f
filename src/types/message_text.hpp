#pragma once
// The plain-text view of a message's content that the classifier, the planner, the truncation and
// the size estimates all use, whichever form the client chose.

#include <string>
#include <string_view>
#include <vector>

#include "types/chat_request.hpp"

namespace quorvane {

// Plain text as is; a parts list gives its text parts joined with "\n", image parts leaving nothing;
// no content gives the empty text.
std::string text_content(const MessageContent& content);

// The texts of the text parts, in order.
std::vector<std::string> collect_text_parts(const std::vector<ContentPart>& parts);

// Exact, case-sensitive substring test on text_content(); an empty needle is always contained.
bool text_contains(const MessageContent& content, std::string_view needle);

// A copy in the same form with every text lower-cased by the full Unicode mapping; image parts
// are copied unchanged, and no content stays none.
MessageContent to_lowercase_content(const MessageContent& content);

}  // namespace quorvane
