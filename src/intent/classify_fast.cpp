#include "intent/classify_fast.hpp"

#include <array>
#include <bitset>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "intent/keyword_text.hpp"

namespace quorvane {
namespace {

struct KeywordList {
  IntentKind intent;
  float confidence;
  std::string_view reasoning;
  std::span<const std::string_view> keywords;
};

constexpr std::string_view kShellKeywords[] = {
    "list the", "show files", "ls ", "dir ", "find ", "grep ", "count files", "how many", "search for",
    "look for", "run ", "execute ", "build", "compile", "test"};
constexpr std::string_view kMetaKeywords[] = {
    "who are you", "what are you", "about you", "your name", "your capabilities", "limitations"};
constexpr std::string_view kSimpleCodeKeywords[] = {
    "fix ", "error in", "syntax", "regex", "how do i ", "what is the ", "what does", "help me ", "one-liner",
    "shorten", "simplify"};
constexpr std::string_view kDebugKeywords[] = {
    "error", "exception", "stack trace", "crash", "bug", "failed to", "not working", "why is it", "debug"};
constexpr std::string_view kVisionKeywords[] = {
    "screenshot", "image", "picture", "photo", "diagram", "look at this", "see attached", "see the"};
constexpr std::string_view kReviewKeywords[] = {
    "review", "audit", "security", "performance", "analyze", "check ", "assess", "evaluate"};
constexpr std::string_view kArchitectureKeywords[] = {
    "design", "refactor", "architecture", "improve", "restructure", "pattern", "architecture", "new feature",
    "implement", "plan "};
constexpr std::string_view kExplorationKeywords[] = {
    "how does", "how does this work", "where is", "find where", "understand", "explain", "document",
    "show me the"};

// Tested in this order, keywords within a list too; the first keyword found decides.
constexpr std::array<KeywordList, 8> kKeywordLists{{
    {IntentKind::Shell, 0.8f, "Matched shell-related keywords", kShellKeywords},
    {IntentKind::Meta, 0.9f, "Matched meta-question keywords", kMetaKeywords},
    {IntentKind::SimpleCode, 0.7f, "Matched simple code keywords", kSimpleCodeKeywords},
    {IntentKind::Debug, 0.75f, "Matched debug/error keywords", kDebugKeywords},
    {IntentKind::Vision, 0.8f, "Matched vision-related keywords", kVisionKeywords},
    {IntentKind::Review, 0.7f, "Matched review/analysis keywords", kReviewKeywords},
    {IntentKind::Architecture, 0.7f, "Matched architecture/design keywords", kArchitectureKeywords},
    {IntentKind::Exploration, 0.7f, "Matched exploration/understanding keywords", kExplorationKeywords},
}};

// The matcher reads a keyword's first two bytes before it compares the rest.
constexpr bool every_keyword_has_two_bytes() {
  for (const auto& list : kKeywordLists)
    for (std::string_view keyword : list.keywords)
      if (keyword.size() < 2) return false;
  return true;
}
static_assert(every_keyword_has_two_bytes());

// Every keyword in test order, bucketed by its first byte, so that one pass over the text finds
// the earliest keyword that occurs anywhere in it: the same answer as searching for each keyword
// in turn, without a pass over the text per keyword.
class KeywordMatcher {
 public:
  KeywordMatcher() {
    for (const auto& list : kKeywordLists)
      for (std::string_view keyword : list.keywords) {
        const std::size_t rank = owners_.size();
        owners_.push_back(&list);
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
