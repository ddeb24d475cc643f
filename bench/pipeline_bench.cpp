// Keyword classification and user-message truncation on a conversation whose last user message is
// 1 MiB of mixed-script text, against a plain memmem search of the same keywords over the same
// bytes. Compare the reported times of BM_ClassifyFast / BM_TruncateUserMessages with
// BM_MemmemKeywords from the same run; the goal is within 3x.

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "intent/classify_fast.hpp"
#include "pipeline/message_truncation.hpp"

namespace {

using namespace quorvane;

// No keyword occurs, so every list is searched to its end: the worst case of both sides.
std::string mixed_script_text(std::size_t bytes) {
  static const std::string_view pieces[] = {
      "Quarterly numbers were Steady, ",  "Привет, как дела у команды? ", "Καλημέρα σε όλους τους ΦΊΛΟΥΣ. ",
      "東京の天気は晴れです。",           "مرحبا بالعالم ",              "Grüße aus Köln und Straße. ",
      "한국어 문장도 여기에 있습니다. ",  "🙂🚀 ",                       "\n",
  };
  std::string text;
  text.reserve(bytes + 64);
  for (std::size_t i = 0; text.size() < bytes; ++i) text += pieces[i % std::size(pieces)];
  return text;
}

const std::vector<ChatMessage>& conversation() {
  static const std::vector<ChatMessage> messages = [] {
    std::vector<ChatMessage> m;
    m.push_back(ChatMessage{Role::System, MessageContent("You are helpful."), {}, {}, {}});
    m.push_back(ChatMessage{Role::User, MessageContent(mixed_script_text(1 << 20)), {}, {}, {}});
    return m;
  }();
  return messages;
}

const std::vector<std::string_view> kKeywords = {
    "list the", "show files", "ls ", "dir ", "find ", "grep ", "count files", "how many", "search for", "look for",
    "run ", "execute ", "build", "compile", "test", "who are you", "what are you", "about you", "your name",
    "your capabilities", "limitations", "fix ", "error in", "syntax", "regex", "how do i ", "what is the ",
    "what does", "help me ", "one-liner", "shorten", "simplify", "error", "exception", "stack trace", "crash", "bug",
    "failed to", "not working", "why is it", "debug", "screenshot", "image", "picture", "photo", "diagram",
    "look at this", "see attached", "see the", "review", "audit", "security", "performance", "analyze", "check ",
    "assess", "evaluate", "design", "refactor", "architecture", "improve", "restructure", "pattern", "architecture",
    "new feature", "implement", "plan ", "how does", "how does this work", "where is", "find where", "understand",
    "explain", "document", "show me the"};

void BM_MemmemKeywords(benchmark::State& state) {
  const std::string& text = conversation().back().content.plain();
  for (auto _ : state) {
    int found = 0;
    for (std::string_view k : kKeywords) found += ::memmem(text.data(), text.size(), k.data(), k.size()) != nullptr;
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_MemmemKeywords)->Unit(benchmark::kMillisecond);

void BM_ClassifyFast(benchmark::State& state) {
  const auto& messages = conversation();
  for (auto _ : state) benchmark::DoNotOptimize(classify_fast(messages));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * messages.back().content.plain().size()));
}
BENCHMARK(BM_ClassifyFast)->Unit(benchmark::kMillisecond);

void BM_TruncateUserMessages(benchmark::State& state) {
  const auto& messages = conversation();
  const TextCompressionConfig compression;
  for (auto _ : state) benchmark::DoNotOptimize(truncate_user_messages(compression, messages));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * messages.back().content.plain().size()));
}
BENCHMARK(BM_TruncateUserMessages)->Unit(benchmark::kMillisecond);

}  // namespace
