/*
 * Parses filter text into directives and decides whether an event passes. parse splits the text on
 * commas, skips empty pieces and rejects the whole text when any piece fails. A piece is either a
 * bare level, or a target with an optional bracketed span and an optional "=level". enabled
 * ignores directives that have a span and picks, among the rest, the one with the longest target
 * that prefixes the event's target; a directive with no target counts as the shortest. max_level
 * gives the bound that the facade's early check uses.
 */
#include "platform/log/filter.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>

#include "platform/text/ascii.hpp"

namespace quorvane::log {

namespace {

std::optional<int> parse_level(std::string_view text) {
  // A single digit from 0 to 5 is the level itself. Otherwise the names match ignoring case, and a
  // name's index is its level: "WARN" gives 2 and "off" gives 0.
  if (text.size() == 1 && text[0] >= '0' && text[0] <= '5') return text[0] - '0';
  static constexpr std::string_view names[] = {"off", "error", "warn", "info", "debug", "trace"};
  for (int i = 0; i < 6; ++i) {
    const auto name = names[i];
    if (text::equals_ignoring_ascii_case(text, name)) return i;
  }
  return std::nullopt;
}

// A target begins with a letter or a decimal digit of any script (module paths may be Unicode
// words), an underscore, a colon or a hyphen. Symbols, other numbers such as "²", spaces and
// ill-formed UTF-8 do not begin one.
bool is_target_start(std::string_view target) {
  const char c = target.front();
  if (c == '_' || c == ':' || c == '-') return true;
  const auto* bytes = reinterpret_cast<const uint8_t*>(target.data());
  // At most four bytes, the longest UTF-8 sequence, are decoded. U8_NEXT yields a negative code
  // point for ill-formed input, and the check below refuses it.
  const auto length = static_cast<int32_t>(std::min<std::size_t>(target.size(), 4));
  int32_t i = 0;
  UChar32 code_point;
  U8_NEXT(bytes, i, length, code_point);
  return code_point >= 0 && (u_isalpha(code_point) || u_isdigit(code_point));
}

std::optional<Filter::Directive> parse_directive(std::string_view text) {
  Filter::Directive directive;
  // A piece without '=' that names a level, such as "debug", sets the level for all targets. Any
  // other piece is read as a target, so "quorvane" alone allows trace for that target.
  if (text.find('=') == std::string_view::npos) {
    if (auto level = parse_level(text)) {
      directive.max_level = *level;
      return directive;
    }
  }
  std::size_t pos = 0;
  // The target runs up to the first '[' or '='. A piece that starts with '[' has an empty target
  // but may still carry a span.
  const auto target_end = text.find_first_of("[=");
  const auto target = text.substr(0, target_end);
  if (!target.empty()) {
    if (!is_target_start(target)) return std::nullopt;
    directive.target = std::string(target);
  }
  pos = target.size();
  if (pos < text.size() && text[pos] == '[') {
    const auto close = text.find(']', pos);
    if (close == std::string_view::npos) return std::nullopt;
    // The span keeps its brackets: "a[x]=warn" gives target "a", span "[x]" and level 2.
    directive.span = std::string(text.substr(pos, close - pos + 1));
    pos = close + 1;
  }
  if (!directive.target && !directive.span) return std::nullopt;
  if (pos == text.size()) return directive;
  if (text[pos] != '=') return std::nullopt;
  auto level = parse_level(text.substr(pos + 1));
  if (!level) return std::nullopt;
  directive.max_level = *level;
  return directive;
}

}  // namespace

std::optional<Filter> Filter::parse(std::string_view text) {
  Filter filter;
  while (!text.empty()) {
    const auto comma = text.find(',');
    const auto piece = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    if (piece.empty()) continue;
    auto directive = parse_directive(piece);
    if (!directive) return std::nullopt;
    filter.directives_.push_back(std::move(*directive));
  }
  return filter;
}

Filter Filter::parse_or_info(std::string_view text) {
  if (auto filter = parse(text)) return std::move(*filter);
  return *parse("info");
}

bool Filter::enabled(Level level, std::string_view target) const {
  const Directive* best = nullptr;
  std::size_t best_length = 0;
  for (const auto& directive : directives_) {
    if (directive.span) continue;  // events here are never inside a span
    std::size_t length = 0;
    if (directive.target) {
      if (!target.starts_with(*directive.target)) continue;
      // The +1 ranks any target above a directive with no target. With
      // "info,quorvane::server=debug", an event for "quorvane::server::http" scores 0 and 17, so
      // debug applies.
      length = directive.target->size() + 1;
    }
    // Later directives replace earlier ones of the same specificity.
    if (!best || length >= best_length) {
      best = &directive;
      best_length = length;
    }
  }
  // No matching directive, as with an empty filter, means the event is refused.
  return best && static_cast<int>(level) <= best->max_level;
}

int Filter::max_level() const {
  int level = 0;
  for (const auto& directive : directives_)
    if (!directive.span && directive.max_level > level) level = directive.max_level;
  return level;
}

}  // namespace quorvane::log
