#include "config/config_reader.hpp"

#include <fmt/format.h>

#include <charconv>

#include "config/event_reading.hpp"
#include "config/tree_reading.hpp"
#include "platform/yaml/yaml_events.hpp"
#include "platform/yaml/yaml_tree.hpp"

namespace quorvane {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The first line that is neither blank nor a comment.
std::string_view first_content_line(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    std::size_t first = 0;
    while (first < line.size() && is_blank(line[first])) ++first;
    if (first < line.size() && line[first] != '#') return line;
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return {};
}

// The versions the parser accepts: 1.1 and 1.2.
bool accepted_directive(std::string_view line) {
  line.remove_prefix(5);  // "%YAML"
  if (line.empty() || !is_blank(line[0])) return false;
  while (!line.empty() && is_blank(line[0])) line.remove_prefix(1);
  unsigned major = 0, minor = 0;
  auto [dot, e1] = std::from_chars(line.data(), line.data() + line.size(), major);
  if (e1 != std::errc() || dot == line.data() + line.size() || *dot != '.') return false;
  const char* end = line.data() + line.size();
  auto [rest, e2] = std::from_chars(dot + 1, end, minor);
  if (e2 != std::errc()) return false;
  for (const char* p = rest; p != end; ++p) {
    if (*p == '#') break;
    if (!is_blank(*p)) return false;
  }
  return major == 1 && (minor == 1 || minor == 2);
}

}  // namespace

std::expected<Config, yaml::YamlError> read_config(std::string_view text, const yaml::Limits& limits) {
  if (std::string_view line = first_content_line(text); line.starts_with("%YAML") && !accepted_directive(line))
    return std::unexpected(yaml::YamlError::with_message("invalid %YAML directive"));

  const auto stream = yaml::EventStream::parse(text, limits);
  if (auto config = read_config_from_events(stream, limits)) return std::move(*config);

  auto tree = yaml::Tree::build(stream, limits);
  if (!tree) return std::unexpected(std::move(tree.error()));
  if (auto merged = tree->apply_merge_keys(limits); !merged) return std::unexpected(std::move(merged.error()));
  return read_config_from_tree(*tree, limits);
}

yaml::YamlError text_over_limit(const yaml::Limits& limits) {
  return yaml::YamlError::with_message(
      fmt::format("YAML budget exceeded: the text is more than the limit of {} bytes", limits.max_text_bytes));
}

}  // namespace quorvane
