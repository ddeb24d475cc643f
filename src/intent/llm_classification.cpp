/*
 * Builds the classifier instruction and reads the model's answer into an IntentClassification.
 * cut_json_text narrows the answer to its JSON text and parse_json_value reads that as a generic
 * value. Each member is then taken only when it is present and of the right type, and gets a
 * default otherwise. Only a cut text that is not JSON fails; a well-formed value with no usable
 * members still yields Unknown with zero confidence.
 */
#include "intent/llm_classification.hpp"

#include <fmt/format.h>

#include <optional>

#include "platform/json/json_value.hpp"
#include "platform/text/decimal_float.hpp"

namespace quorvane {

const std::string_view INTENT_CLASSIFIER_PROMPT =
    "You are an intent classifier for a code assistant.\n"
    "Classify the user's request into one of these categories:\n"
    "\n"
    "- SHELL: File operations, greps, listings, basic scripting (ls, find, grep, cat, etc.)\n"
    "- SIMPLE_CODE: One-liner fixes, syntax questions, regex help, small code changes\n"
    "- DEBUG: Error log analysis, stack trace investigation, debugging help\n"
    "- ARCHITECTURE: Design discussions, refactoring plans, new features, system design\n"
    "- EXPLORATION: \"How does this work?\", \"Find where X is defined\", understanding codebases\n"
    "- REVIEW: Code review, security audit, performance analysis\n"
    "- META: Questions about the AI itself, conversation management\n"
    "- VISION: User references an image, screenshot, or diagram\n"
    "\n"
    "Respond with a JSON object:\n"
    "{\"intent\": \"CATEGORY\", \"confidence\": 0.0-1.0, \"reasoning\": \"brief explanation\", "
    "\"sub_intent\": optional}\n"
    "\n"
    "Only output the JSON, nothing else.";

namespace {

constexpr std::string_view kFence = "```";
constexpr std::string_view kFenceOpener = "```json";

// Length of a Unicode White_Space character at the start of `s`, 0 if none.
std::size_t leading_space(std::string_view s) {
  if (s.empty()) return 0;
  const auto b = static_cast<unsigned char>(s[0]);
  // ASCII space, and tab through carriage return, take one byte each.
  if (b == ' ' || (b >= 0x09 && b <= 0x0D)) return 1;
  if (s.size() >= 2 && b == 0xC2) {
    const auto c = static_cast<unsigned char>(s[1]);
    if (c == 0x85 || c == 0xA0) return 2;
  }
  if (s.size() >= 3) {
    const auto c = static_cast<unsigned char>(s[1]);
    const auto d = static_cast<unsigned char>(s[2]);
    if (b == 0xE1 && c == 0x9A && d == 0x80) return 3;  // U+1680
    if (b == 0xE2 && c == 0x80 && ((d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF)) return 3;
    if (b == 0xE2 && c == 0x81 && d == 0x9F) return 3;  // U+205F
    if (b == 0xE3 && c == 0x80 && d == 0x80) return 3;  // U+3000
  }
  return 0;
}

// Length of a Unicode White_Space character at the end of `s`, 0 if none.
std::size_t trailing_space(std::string_view s) {
  // Tries tails of one, two and three bytes and takes one only when leading_space reads it whole,
  // so the trailing byte of a longer character is never taken as a space on its own.
  for (std::size_t len = 1; len <= 3 && len <= s.size(); ++len) {
    const std::string_view tail = s.substr(s.size() - len);
    if (leading_space(tail) == len) return len;
  }
  return 0;
}

std::string_view trim_unicode_space(std::string_view s) {
  while (std::size_t n = leading_space(s)) s.remove_prefix(n);
  while (std::size_t n = trailing_space(s)) s.remove_suffix(n);
  return s;
}

// From the first `open` through the last `close`, when the close comes after the open.
std::optional<std::string_view> outermost(std::string_view answer, char open, char close) {
  // find and rfind give the widest span, so nested braces stay inside: for x {"a": {"b": 1}} y the
  // result runs from the first brace to the last.
  const std::size_t first = answer.find(open);
  const std::size_t last = answer.rfind(close);
  // Covers text like } then {, where the only close lies before the open.
  if (first == std::string_view::npos || last == std::string_view::npos || last < first) return std::nullopt;
  return answer.substr(first, last - first + 1);
}

}  // namespace

std::string_view cut_json_text(std::string_view answer) {
  // Only the json-tagged opener counts; a bare fence is handled by the brace and bracket rules
  // below.
  if (const std::size_t fence = answer.find(kFenceOpener); fence != std::string_view::npos) {
    const std::string_view fenced = answer.substr(fence);
    // An object is preferred: a brace anywhere after the opener wins over an earlier bracket.
    std::size_t start = fenced.find('{');
    if (start == std::string_view::npos) start = fenced.find('[');
    if (start != std::string_view::npos) {
      const std::string_view from_bracket = fenced.substr(start);
      // Ends at the next fence after the bracket, or runs to the end of the answer when that fence
      // never comes.
      return from_bracket.substr(0, from_bracket.find(kFence));
    }
  }
  // Also reached when a json fence holds neither brace nor bracket; these rules then search the
  // whole answer, not just the fenced part.
  if (auto object = outermost(answer, '{', '}')) return *object;
  if (auto array = outermost(answer, '[', ']')) return *array;
  // With no pair at all the answer is handed over trimmed, so a bare JSON number can still parse
  // and then yields the defaults below.
  return trim_unicode_space(answer);
}

std::expected<IntentClassification, ProxyError> parse_llm_classification(std::string_view answer) {
  auto value = json::parse_json_value(cut_json_text(answer));
  if (!value) {
    return std::unexpected(ProxyError::intent(
        fmt::format("Failed to parse intent classification: {}", value.error().display())));
  }
  const nlohmann::json& root = *value;
  const auto member = [&](const char* key) -> const nlohmann::json* {
    // A value that is not an object, such as an array, has no members, so every field takes its
    // default.
    if (!root.is_object()) return nullptr;
    auto it = root.find(key);
    return it == root.end() ? nullptr : &*it;
  };

  IntentClassification result;
  const auto* intent = member("intent");
  // A missing or non-string intent goes through the same mapping as the text UNKNOWN and so
  // becomes Unknown.
  result.intent = intent_from_name(intent && intent->is_string() ? intent->get_ref<const std::string&>() : "UNKNOWN");
  const auto* confidence = member("confidence");
  // Any JSON number is accepted and narrowed to float without clamping; a quoted number such as
  // "0.9" counts as absent and gives 0.
  result.confidence = confidence && confidence->is_number() ? text::f32_from_f64(confidence->get<double>()) : 0.0f;
  const auto* reasoning = member("reasoning");
  result.reasoning = reasoning && reasoning->is_string() ? reasoning->get<std::string>() : "No reasoning provided";
  // sub_intent stays empty unless it is a string; JSON null counts as absent.
  if (const auto* sub = member("sub_intent"); sub && sub->is_string()) result.sub_intent = sub->get<std::string>();
  return result;
}

}  // namespace quorvane
