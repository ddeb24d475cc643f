#pragma once
// A tree of YAML values built from an event stream by the core schema, with merge keys applied on
// request. Nodes live in one arena and an alias is a node that points at the node its anchor marks,
// so aliases cost nothing however often they are used, and a node that holds an alias of itself
// makes no ownership cycle.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "platform/yaml/yaml_error.hpp"
#include "platform/yaml/yaml_events.hpp"
#include "platform/yaml/yaml_limits.hpp"
#include "platform/yaml/yaml_scalar.hpp"

namespace quorvane::yaml {

using NodeId = std::size_t;

enum class NodeKind { Null, Bool, Integer, Float, String, Sequence, Mapping, Alias };

struct Node {
  NodeKind kind = NodeKind::Null;
  bool boolean = false;
  Integer integer;
  double real = 0.0;
  float real32 = 0.0f;  // rounded once from the text: not always the double's nearest float
  std::string text;  // a scalar's text as written (after unquoting), whatever its kind
  bool tagged = false;  // carried an explicit tag
  bool merge_key = false;  // a plain, untagged "<<"
  std::vector<NodeId> items;  // a sequence's elements
  std::vector<std::pair<NodeId, NodeId>> entries;  // a mapping's keys and values
  NodeId target = 0;  // an alias's node
  bool recursive = false;  // an alias met inside the node it names
  Mark mark;
};

class Tree {
 public:
  // Builds the tree of the stream's one document; fails on the stream's own failure, a key
  // repeated within a mapping, nesting deeper than the limit, an undefined alias and a second
  // document. A stream without documents gives a tree whose root is null.
  static std::expected<Tree, YamlError> build(const EventStream& stream, const Limits& limits = {});

  // Replaces every "<<" entry by the entries of the mapping (or mappings) it names; a mapping's
  // own keys, and earlier merged ones, win.
  std::expected<void, YamlError> apply_merge_keys(const Limits& limits = {});

  NodeId root() const { return root_; }
  // The node itself, or for an alias the node it names.
  const Node& at(NodeId id) const;
  NodeId resolve(NodeId id) const;

 private:
  friend class TreeBuilder;
  std::vector<Node> nodes_;
  std::vector<NodeId> mappings_in_completion_order_;
  NodeId root_ = 0;
};

// "unit value", "boolean `true`", "integer `-1`", "floating point `1.5`", "string \"x\"",
// "sequence", "map": the description of a value in reading messages.
std::string describe(const Node& node);

}  // namespace quorvane::yaml
