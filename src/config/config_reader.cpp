/*
 * Carries out the two-step reading and builds the over-limit failure that from_file also reports,
 * so both places give the same message.
 */
#include "config/config_reader.hpp"

#include <fmt/format.h>

#include "config/event_reading.hpp"
#include "config/tree_reading.hpp"
#include "platform/yaml/yaml_directive.hpp"
#include "platform/yaml/yaml_events.hpp"
#include "platform/yaml/yaml_tree.hpp"

namespace quorvane {

std::expected<Config, yaml::YamlError> read_config(std::string_view text, const yaml::Limits& limits) {
  if (yaml::has_unaccepted_version_directive(text))
    return std::unexpected(yaml::YamlError::with_message("invalid %YAML directive"));

  const auto stream = yaml::EventStream::parse(text, limits);
  // The event reading gives nothing for any shape it does not accept. The stream parsed once above
  // is then reused to build the tree.
  if (auto config = read_config_from_events(stream, limits)) return std::move(*config);

  auto tree = yaml::Tree::build(stream, limits);
  if (!tree) return std::unexpected(std::move(tree.error()));
  // A merge-key failure ends the reading before any field is read from the tree.
  if (auto merged = tree->apply_merge_keys(limits); !merged) return std::unexpected(std::move(merged.error()));
  return read_config_from_tree(*tree, limits);
}

yaml::YamlError text_over_limit(const yaml::Limits& limits) {
  return yaml::YamlError::with_message(
      fmt::format("YAML budget exceeded: the text is more than the limit of {} bytes", limits.max_text_bytes));
}

}  // namespace quorvane
