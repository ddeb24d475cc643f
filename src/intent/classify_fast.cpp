#include "intent/classify_fast.hpp"

#include <array>
#include <initializer_list>
#include <string_view>

#include "intent/keyword_text.hpp"

namespace quorvane {
namespace {

struct KeywordList {
  IntentKind intent;
  float confidence;
  std::string_view reasoning;
  std::initializer_list<std::string_view> keywords;
};

// Tested in this order, keywords within a list too; the first keyword found decides.
const std::array<KeywordList, 8>& keyword_lists() {
  static const std::array<KeywordList, 8> lists{{
      {IntentKind::Shell, 0.8f, "Matched shell-related keywords",
       {"list the", "show files", "ls ", "dir ", "find ", "grep ", "count files", "how many",
        "search for", "look for", "run ", "execute ", "build", "compile", "test"}},
      {IntentKind::Meta, 0.9f, "Matched meta-question keywords",
       {"who are you", "what are you", "about you", "your name", "your capabilities", "limitations"}},
      {IntentKind::SimpleCode, 0.7f, "Matched simple code keywords",
       {"fix ", "error in", "syntax", "regex", "how do i ", "what is the ", "what does", "help me ",
        "one-liner", "shorten", "simplify"}},
      {IntentKind::Debug, 0.75f, "Matched debug/error keywords",
       {"error", "exception", "stack trace", "crash", "bug", "failed to", "not working", "why is it",
        "debug"}},
      {IntentKind::Vision, 0.8f, "Matched vision-related keywords",
       {"screenshot", "image", "picture", "photo", "diagram", "look at this", "see attached", "see the"}},
      {IntentKind::Review, 0.7f, "Matched review/analysis keywords",
       {"review", "audit", "security", "performance", "analyze", "check ", "assess", "evaluate"}},
      {IntentKind::Architecture, 0.7f, "Matched architecture/design keywords",
       {"design", "refactor", "architecture", "improve", "restructure", "pattern", "architecture",
        "new feature", "implement", "plan "}},
      {IntentKind::Exploration, 0.7f, "Matched exploration/understanding keywords",
       {"how does", "how does this work", "where is", "find where", "understand", "explain", "document",
        "show me the"}},
  }};
  return lists;
}

}  // namespace

IntentClassification classify_fast(std::span<const ChatMessage> messages) {
  const ChatMessage* user = last_user_message(messages);
  if (user == nullptr || is_empty_content(user->content)) {
    return {IntentKind::Unknown, 0.3f, "No user message found", std::nullopt};
  }
  const std::string text = lowered_search_text(user->content);
  for (const auto& list : keyword_lists()) {
    for (std::string_view keyword : list.keywords) {
      if (contains_bytes(text, keyword)) {
        return {list.intent, list.confidence, std::string(list.reasoning), std::nullopt};
      }
    }
  }
  return {IntentKind::Unknown, 0.3f, "No patterns matched, using default", std::nullopt};
}

}  // namespace quorvane
