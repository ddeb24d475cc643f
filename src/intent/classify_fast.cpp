#include "intent/classify_fast.hpp"

#include <array>
#include <bitset>
#include <cassert>
#include <cstring>
#include <initializer_list>
#include <string_view>
#include <vector>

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

// Every keyword in test order, bucketed by its first byte, so that one pass over the text finds
// the earliest keyword that occurs anywhere in it: the same answer as searching for each keyword
// in turn, without a pass over the text per keyword.
class KeywordMatcher {
 public:
  KeywordMatcher() {
    for (const auto& list : keyword_lists())
      for (std::string_view keyword : list.keywords) {
        const std::size_t rank = owners_.size();
        owners_.push_back(&list);
        assert(keyword.size() >= 2);
        by_first_byte_[static_cast<unsigned char>(keyword.front())].push_back({rank, keyword});
        starting_pairs_.set(pair_at(keyword, 0));
      }
  }

  // The list of the earliest keyword found in `text`, or null.
  const KeywordList* first_match(std::string_view text) const {
    std::size_t best = owners_.size();
    // Every keyword has two bytes or more, so a position whose two bytes start none is passed
    // at the cost of one bit test, and so is a keyword whose second byte differs.
    for (std::size_t i = 0; i + 1 < text.size() && best > 0; ++i) {
      if (!starting_pairs_[pair_at(text, i)]) continue;
      const std::size_t left = text.size() - i;
      for (const Entry& entry : by_first_byte_[static_cast<unsigned char>(text[i])]) {
        if (entry.rank >= best) break;  // entries are in rank order
        if (left >= entry.keyword.size() && text[i + 1] == entry.keyword[1] &&
            std::memcmp(text.data() + i, entry.keyword.data(), entry.keyword.size()) == 0) {
          best = entry.rank;
          break;
        }
      }
    }
    return best < owners_.size() ? owners_[best] : nullptr;
  }

 private:
  struct Entry {
    std::size_t rank;
    std::string_view keyword;
  };
  static std::size_t pair_at(std::string_view text, std::size_t i) {
    return static_cast<std::size_t>(static_cast<unsigned char>(text[i])) << 8 |
           static_cast<unsigned char>(text[i + 1]);
  }
  std::bitset<65536> starting_pairs_;
  std::vector<const KeywordList*> owners_;
  std::array<std::vector<Entry>, 256> by_first_byte_;
};

const KeywordMatcher& keyword_matcher() {
  static const KeywordMatcher matcher;
  return matcher;
}

}  // namespace

IntentClassification classify_fast(std::span<const ChatMessage> messages) {
  const ChatMessage* user = last_user_message(messages);
  if (user == nullptr || is_empty_content(user->content)) {
    return {IntentKind::Unknown, 0.3f, "No user message found", std::nullopt};
  }
  const std::string text = lowered_search_text(user->content);
  if (const KeywordList* list = keyword_matcher().first_match(text))
    return {list->intent, list->confidence, std::string(list->reasoning), std::nullopt};
  return {IntentKind::Unknown, 0.3f, "No patterns matched, using default", std::nullopt};
}

}  // namespace quorvane
