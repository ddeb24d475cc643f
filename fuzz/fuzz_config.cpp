// The configuration file reading: the whole reading and each of its two readings on their own, so
// that the second reading also sees the texts the first one accepts. Any text gives a Config or an
// error whose display and debug forms can be written; when the first reading accepts a text, the
// whole reading gives its record.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "config/config_reader.hpp"
#include "config/event_reading.hpp"
#include "config/tree_reading.hpp"
#include "platform/yaml/yaml_events.hpp"
#include "platform/yaml/yaml_tree.hpp"
#include "invariant.hpp"

namespace {

using quorvane::fuzz::fail;

void write_forms(const quorvane::yaml::YamlError& error) {
  if (error.display().empty() || error.debug().empty()) fail("empty error text", error.debug());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto config = quorvane::read_config(text);
  if (!config) write_forms(config.error());

  const auto stream = quorvane::yaml::EventStream::parse(text);
  auto first = quorvane::read_config_from_events(stream);
  if (first && text.find("%YAML") == std::string_view::npos && !(config && *config == *first))
    fail("first reading's record not the result", text);

  auto tree = quorvane::yaml::Tree::build(stream);
  if (!tree) {
    write_forms(tree.error());
    return 0;
  }
  if (auto merged = tree->apply_merge_keys(); !merged) {
    write_forms(merged.error());
    return 0;
  }
  if (auto second = quorvane::read_config_from_tree(*tree); !second) write_forms(second.error());
  return 0;
}
