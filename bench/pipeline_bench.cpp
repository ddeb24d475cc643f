// Keyword classification and user-message truncation on a conversation whose last user message is
// 1 MiB of mixed-script text, against a plain memmem search of the same keywords over the same
// bytes. BM_MemmemKeywords is the reference; BM_ClassifyFast (lower-casing included) and
// BM_TruncateUserMessages report their time per run as a multiple of it in the counter
// "x_memmem", measured in the same run. The goal is at most 3.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "intent/classify_fast.hpp"
#include "pipeline/message_truncation.hpp"

namespace {

using namespace quorvane;
using Clock = std::chrono::steady_clock;

// No keyword occurs, so every list is searched to its end: the worst case of both sides. Upper-case
// letters in several scripts make the lower-casing do real work.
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

const std::string& user_text() { return conversation().back().content.plain(); }

// The classifier's keywords, every list in its order.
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

int memmem_keywords(const std::string& text) {
  int found = 0;
  for (std::string_view k : kKeywords) found += ::memmem(text.data(), text.size(), k.data(), k.size()) != nullptr;
  return found;
}

// The reference's time per run, the best of a few, measured once per process.
double reference_seconds() {
  static const double seconds = [] {
    double best = 1e9;
    for (int i = 0; i < 15; ++i) {
      const auto start = Clock::now();
      benchmark::DoNotOptimize(memmem_keywords(user_text()));
      best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
  }();
  return seconds;
}

// Runs `body` for the benchmark's iterations and reports its time per run against the reference.
template <typename Body>
void against_reference(benchmark::State& state, Body&& body) {
  const double reference = reference_seconds();
  double best = 1e9;
  for (auto _ : state) {
    const auto start = Clock::now();
    body();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  state.counters["x_memmem"] = best / reference;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * user_text().size()));
}

void BM_MemmemKeywords(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(memmem_keywords(user_text()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * user_text().size()));
}
BENCHMARK(BM_MemmemKeywords)->Unit(benchmark::kMillisecond);

void BM_ClassifyFast(benchmark::State& state) {
  const auto& messages = conversation();
  if (classify_fast(messages).reasoning != "No patterns matched, using default") {
    state.SkipWithError("a keyword occurs in the text: the search would stop early");
    return;
  }
  against_reference(state, [&] { benchmark::DoNotOptimize(classify_fast(messages)); });
}
BENCHMARK(BM_ClassifyFast)->Unit(benchmark::kMillisecond);

void BM_TruncateUserMessages(benchmark::State& state) {
  const auto& messages = conversation();
  const TextCompressionConfig compression;
  against_reference(state, [&] { benchmark::DoNotOptimize(truncate_user_messages(compression, messages)); });
}
BENCHMARK(BM_TruncateUserMessages)->Unit(benchmark::kMillisecond);

}  // namespace
