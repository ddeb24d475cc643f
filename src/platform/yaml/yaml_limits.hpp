#pragma once
// The resource limits of reading a YAML text. They lie far above any configuration file and keep
// hostile input (huge texts, deep nesting, alias and merge blow-ups) to bounded work and memory.

#include <cstddef>

namespace quorvane::yaml {

struct Limits {
  std::size_t max_text_bytes = 4 * 1024 * 1024;
  std::size_t max_events = 200'000;
  // Mappings and sequences open at once in a parsed tree.
  std::size_t max_depth = 128;
  // Mappings and sequences open at once in the event stream, values of unknown keys included. The
  // parser's work per token grows with the depth, so this also bounds its time.
  std::size_t max_parse_depth = 256;
  // Entries copied into mappings by merge keys, over the whole text.
  std::size_t max_merged_entries = 1'000'000;
  // Bytes of scalar text copied out of the tree or the events, aliases counted at every use.
  std::size_t max_scalar_bytes = 16 * 1024 * 1024;
};

}  // namespace quorvane::yaml
