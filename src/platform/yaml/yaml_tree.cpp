/*
 * Turns the parser's event stream into an arena of Nodes and, on request, expands merge keys
 * within it. TreeBuilder walks the events once, keeping a stack of open sequences and mappings
 * that receive each new node. It checks repeated keys per mapping and records which event made
 * which node, so an alias can point at its anchor's node. Scalars take their kind from tag, style
 * and text by the core schema. apply_merge_keys later walks the finished tree in the order the
 * mappings closed, while describe and key_phrase render values for messages.
 */
#include "platform/yaml/yaml_tree.hpp"

#include <fmt/format.h>

#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "platform/text/debug_quote.hpp"

namespace quorvane::yaml {
namespace {

constexpr std::string_view kRecursionLimit = "recursion limit exceeded";
constexpr std::string_view kMultipleDocuments =
    "deserializing from YAML containing more than one document is not supported";

// Decimal digits with a leading zero ("0120"): neither an integer nor, by the core schema, a float.
bool is_zero_padded_integer(std::string_view t) {
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) t.remove_prefix(1);
  // A lone "0" or "-0" is left to the integer form.
  if (t.size() < 2 || t[0] != '0') return false;
  for (char c : t)
    if (c < '0' || c > '9') return false;
  return true;
}

void resolve_plain(Node& node) {
  const std::string& t = node.text;
  // Empty plain text, as in "key:" with nothing after it, is null.
  if (t.empty() || is_null_word(t)) {
    node.kind = NodeKind::Null;
  } else if (auto b = parse_core_bool(t)) {
    node.kind = NodeKind::Bool;
    node.boolean = *b;
  } else if (auto i = parse_integer(t, true); i.form == IntegerForm::Valid) {
    node.kind = NodeKind::Integer;
    node.integer = i.value;
  } else if (auto f = is_zero_padded_integer(t) ? std::nullopt : parse_float64(t)) {
    node.kind = NodeKind::Float;
    node.real = *f;
    // real32 is rounded from the text rather than from real, so the value is rounded once instead
    // of twice.
    node.real32 = nearest_float32(t);
  } else {
    node.kind = NodeKind::String;
  }
}

// A scalar under a standard tag takes the tag's type when its text has that type's form, and is a
// string otherwise.
void resolve_standard(Node& node, std::string_view type) {
  const std::string& t = node.text;
  // String is the default, so a text that lacks the tag's form stays a string, as does any
  // standard type not named below.
  node.kind = NodeKind::String;
  if (type == "null") {
    if (t.empty() || is_null_word(t)) node.kind = NodeKind::Null;
  } else if (type == "bool") {
    if (auto b = parse_bool_word(t)) {
      node.kind = NodeKind::Bool;
      node.boolean = *b;
    }
  } else if (type == "int") {
    if (auto i = parse_integer(t, true); i.form == IntegerForm::Valid) {
      node.kind = NodeKind::Integer;
      node.integer = i.value;
    }
  } else if (type == "float") {
    // Under the float tag an integer text such as "0x10" is a float too. Its double comes from the
    // magnitude and may round above 2^53.
    if (auto i = parse_integer(t, true); i.form == IntegerForm::Valid) {
      node.kind = NodeKind::Float;
      node.real = i.value.negative ? -static_cast<double>(i.value.magnitude) : static_cast<double>(i.value.magnitude);
      node.real32 = integer_to_float32(i.value);
    } else if (auto f = parse_float64(t)) {
      node.kind = NodeKind::Float;
      node.real = *f;
      node.real32 = nearest_float32(t);
    }
  }
}

Node scalar_node(const Event& e) {
  Node node;
  node.text = e.value;
  node.mark = e.start;
  node.tagged = !e.tag.empty();
  std::string_view tag = e.tag;
  // A standard tag decides by itself. The non-specific "!" or any non-plain style gives a String.
  // Any other tag on a plain scalar still resolves by its text.
  if (tag.starts_with(kStandardTagPrefix)) {
    resolve_standard(node, tag.substr(kStandardTagPrefix.size()));
  } else if (tag == "!" || e.style != ScalarStyle::Plain) {
    node.kind = NodeKind::String;
  } else {
    resolve_plain(node);
  }
  // Only a plain untagged "<<" is a merge key; a quoted "<<" is an ordinary key.
  node.merge_key = e.style == ScalarStyle::Plain && tag.empty() && e.value == "<<";
  return node;
}

// How a repeated key is named in its message.
std::string key_phrase(std::string_view text) {
  if (is_null_word(text)) return "with null key";
  // The key is named as a reader would take its value: "yes" as `true`, "0x10" as 16, and "1e2" as
  // 100.0.
  if (auto b = parse_bool_word(text)) return fmt::format("with key `{}`", *b ? "true" : "false");
  if (auto i = parse_integer(text, true); i.form == IntegerForm::Valid)
    return fmt::format("with key {}", integer_text(i.value));
  if (auto f = is_zero_padded_integer(text) ? std::nullopt : parse_float64(text))
    return fmt::format("with key {}", float_text(*f));
  return fmt::format("with key {}", text::debug_quote(text));
}

}  // namespace

class TreeBuilder {
 public:
  TreeBuilder(const EventStream& stream, const Limits& limits) : stream_(stream), limits_(limits) {}

  std::expected<Tree, YamlError> run() {
    // Node 0 is a null placeholder and the root when no document yields a node. Every built node
    // therefore has an id of 1 or more.
    tree_.nodes_.push_back(Node{});  // the root of a stream without documents: null
    node_of_event_.assign(stream_.size(), kNone);
    bool root_set = false;
    std::size_t documents = 0;
    for (std::size_t i = 0; i < stream_.size(); ++i) {
      const Event& e = stream_[i];
      switch (e.type) {
        case EventType::StreamStart:
        case EventType::StreamEnd:
        case EventType::DocumentEnd: break;
        case EventType::DocumentStart:
          // A second document fails as soon as it starts, before any of its content is read.
          if (++documents > 1) return std::unexpected(YamlError::with_message(std::string(kMultipleDocuments)));
          break;
        case EventType::Scalar: {
          NodeId id = add(scalar_node(e), i);
          if (auto r = attach(id, &e.value); !r) return std::unexpected(r.error());
          // The first scalar or collection of the document is the root; an alias never is.
          if (!root_set) tree_.root_ = id, root_set = true;
          break;
        }
        case EventType::Alias: {
          std::size_t target_event = stream_.alias_target(i);
          // Events are handled in order, so an anchor that appears only later still maps to kNone
          // and counts as undefined.
          if (target_event == EventStream::npos || node_of_event_[target_event] == kNone)
            return std::unexpected(YamlError::syntax(
                SyntaxError::at("COMPOSER", "found undefined alias", e.start)));
          Node node;
          node.kind = NodeKind::Alias;
          node.target = node_of_event_[target_event];
          // The target is incomplete only when it is a collection still open at this point, that
          // is, when the alias lies inside the node it names.
          node.recursive = !complete_[node.target];
          node.mark = e.start;
          NodeId id = add(std::move(node), i);
          const Event& target = stream_[target_event];
          // An alias of a scalar takes part in the repeated-key check with its target's text, so
          // "&a x: 1" followed by "*a: 2" is a duplicate.
          const std::string* key_text = target.type == EventType::Scalar ? &target.value : nullptr;
          if (auto r = attach(id, key_text); !r) return std::unexpected(r.error());
          break;
        }
        case EventType::SequenceStart:
        case EventType::MappingStart: {
          // With max_depth 128, opening the 129th nested collection fails at that collection's
          // mark.
          if (frames_.size() >= limits_.max_depth)
            return std::unexpected(YamlError::with_message(std::string(kRecursionLimit), e.start));
          Node node;
          node.kind = e.type == EventType::MappingStart ? NodeKind::Mapping : NodeKind::Sequence;
          node.tagged = !e.tag.empty();
          node.mark = e.start;
          NodeId id = add(std::move(node), i);
          if (auto r = attach(id, nullptr); !r) return std::unexpected(r.error());
          if (!root_set) tree_.root_ = id, root_set = true;
          complete_[id] = false;
          frames_.emplace_back().node = id;
          break;
        }
        case EventType::SequenceEnd:
        case EventType::MappingEnd: {
          NodeId id = frames_.back().node;
          frames_.pop_back();
          complete_[id] = true;
          // A mapping is recorded when it closes, so nested mappings come before the mappings that
          // hold them.
          if (e.type == EventType::MappingEnd) tree_.mappings_in_completion_order_.push_back(id);
          break;
        }
      }
    }
    // Errors found while building are reported ahead of a failure the stream itself carries.
    if (stream_.failure()) return std::unexpected(*stream_.failure());
    return std::move(tree_);
  }

 private:
  // The largest size_t, never a real index, marks events that made no node.
  static constexpr NodeId kNone = static_cast<NodeId>(-1);

  struct Frame {
    NodeId node;
    // A mapping frame alternates between expecting a key and expecting a value; pending_key holds
    // the key until its value arrives.
    bool expecting_key = true;
    NodeId pending_key = 0;
    std::size_t count = 0;  // elements or entries so far
    // Maps each key text seen so far to the mark where it first appeared. The views point into
    // event strings.
    std::unordered_map<std::string_view, Mark> keys;
  };

  NodeId add(Node node, std::size_t event_index) {
    tree_.nodes_.push_back(std::move(node));
    complete_.push_back(true);
    NodeId id = tree_.nodes_.size() - 1;
    node_of_event_[event_index] = id;
    return id;
  }

  // Places a new node in the open sequence or mapping; key_text is a scalar's text in its event
  // (which outlives the build, unlike the growing node arena), for the repeated-key check.
  std::expected<void, YamlError> attach(NodeId id, const std::string* key_text) {
    if (frames_.empty()) return {};
    Frame& frame = frames_.back();
    Node& parent = tree_.nodes_[frame.node];
    if (parent.kind == NodeKind::Sequence) {
      parent.items.push_back(id);
      ++frame.count;
      return {};
    }
    if (frame.expecting_key) {
      if (key_text) {
        const Mark& mark = tree_.nodes_[id].mark;
        // emplace keeps the first mark, so the message cites where the key was first defined. Keys
        // compare by exact text, so "1" and "0x1" are not duplicates.
        auto [it, inserted] = frame.keys.emplace(*key_text, mark);
        if (!inserted) return std::unexpected(duplicate_key(*key_text, it->second, mark));
      }
      frame.pending_key = id;
      frame.expecting_key = false;
    } else {
      // The key attached on the previous call pairs with this value.
      parent.entries.emplace_back(frame.pending_key, id);
      frame.expecting_key = true;
      ++frame.count;
    }
    return {};
  }

  YamlError duplicate_key(std::string_view text, const Mark& first, const Mark& again) const {
    std::string message = fmt::format("duplicate entry {} (first defined at {})", key_phrase(text), position_text(first));
    std::string path = mapping_path();
    // A repeated key at the top level has the path ".", which is left out of the message.
    if (path != ".") message = fmt::format("{}: {}", path, message);
    return YamlError::with_message(std::move(message), again);
  }

  // The path of the innermost open mapping: keys joined with ".", "[i]" for list elements.
  std::string mapping_path() const {
    std::string path = ".";
    // Each frame adds the step its parent took to reach it; the innermost frame adds nothing. For
    // "a: {b: {c: 1, c: 2}}" the path is "a.b".
    for (std::size_t f = 1; f < frames_.size(); ++f) {
      const Frame& parent = frames_[f - 1];
      const Node& parent_node = tree_.nodes_[parent.node];
      if (parent_node.kind == NodeKind::Sequence) {
        // The child was already attached and counted, so count - 1 is its index.
        path += fmt::format("[{}]", parent.count - 1);
      } else {
        // tree_.at resolves an alias key, so the target's text names the step.
        const Node& key = tree_.at(parent.pending_key);
        std::string_view name = key.kind == NodeKind::Sequence || key.kind == NodeKind::Mapping
                                    ? std::string_view("?")
                                    : std::string_view(key.text);
        // The first step replaces the "." so the path has no leading dot.
        if (path == ".") path = std::string(name);
        else path += fmt::format(".{}", name);
      }
    }
    return path;
  }

  const EventStream& stream_;
  const Limits& limits_;
  Tree tree_;
  std::vector<NodeId> node_of_event_;
  std::vector<bool> complete_{true};
  std::vector<Frame> frames_;
};

std::expected<Tree, YamlError> Tree::build(const EventStream& stream, const Limits& limits) {
  return TreeBuilder(stream, limits).run();
}

NodeId Tree::resolve(NodeId id) const {
  // Only one step is followed, because an alias's target is the node recorded for its anchor
  // event.
  return nodes_[id].kind == NodeKind::Alias ? nodes_[id].target : id;
}

const Node& Tree::at(NodeId id) const { return nodes_[resolve(id)]; }

std::expected<void, YamlError> Tree::apply_merge_keys(const Limits& limits) {
  auto fail = [](std::string_view message) { return std::unexpected(YamlError::with_message(std::string(message))); };
  std::size_t merged = 0;
  // Completion order puts every mapping a merge can name before the mappings that name it.
  for (NodeId mapping : mappings_in_completion_order_) {
    auto& entries = nodes_[mapping].entries;
    // Only the first "<<" entry is taken. It is removed and its value names the mapping or
    // mappings to copy from.
    std::size_t merge_at = entries.size();
    for (std::size_t e = 0; e < entries.size(); ++e)
      if (at(entries[e].first).merge_key) {
        merge_at = e;
        break;
      }
    if (merge_at == entries.size()) continue;
    NodeId value = entries[merge_at].second;
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(merge_at));

    std::vector<NodeId> sources;
    auto check = [&](NodeId id) -> std::expected<void, YamlError> {
      // An alias flagged recursive names a mapping that was still open where the alias stood, as
      // in "&a {<<: *a}".
      if (nodes_[id].kind == NodeKind::Alias && nodes_[id].recursive) return fail("encountered recursive merge alias");
      if (at(id).tagged) return fail("unexpected tagged value in merge");
      return {};
    };
    if (auto r = check(value); !r) return r;
    const Node& source = at(value);
    if (source.kind == NodeKind::Mapping) {
      // resolve stores the mapping itself rather than an alias, so the entries are copied from the
      // real node.
      sources.push_back(resolve(value));
    } else if (source.kind == NodeKind::Sequence) {
      for (NodeId item : source.items) {
        if (auto r = check(item); !r) return r;
        const Node& element = at(item);
        if (element.kind == NodeKind::Sequence) return fail("expected a mapping for merging, but found sequence");
        if (element.kind != NodeKind::Mapping) return fail("expected a mapping for merging, but found scalar");
        sources.push_back(resolve(item));
      }
    } else {
      return fail("expected a mapping or list of mappings for merging, but found scalar");
    }

    // Scalar keys compare by text and collection keys by node identity. take is true only for an
    // unseen key, so the mapping's own keys win, then the sources in order. With own "x: 1" and
    // sources {x: 2, y: 3} and {y: 4}, the result is x: 1 and y: 3.
    std::unordered_set<std::string_view> scalar_keys;
    std::unordered_set<NodeId> other_keys;
    auto take = [&](NodeId key) {
      const Node& k = at(key);
      if (k.kind == NodeKind::Sequence || k.kind == NodeKind::Mapping) return other_keys.insert(resolve(key)).second;
      return scalar_keys.insert(k.text).second;
    };
    for (const auto& [key, unused] : nodes_[mapping].entries) take(key);
    for (NodeId from : sources) {
      // Copied first: the source may be this very mapping's list, and entries may grow.
      std::vector<std::pair<NodeId, NodeId>> adding = nodes_[from].entries;
      for (const auto& entry : adding) {
        // The count runs over the whole tree and includes entries dropped as already present.
        if (++merged > limits.max_merged_entries)
          return fail(fmt::format("YAML budget exceeded: more than {} entries merged", limits.max_merged_entries));
        if (take(entry.first)) nodes_[mapping].entries.push_back(entry);
      }
    }
  }
  return {};
}

// An alias gives "alias", so callers that want the value pass the node from at().
std::string describe(const Node& node) {
  switch (node.kind) {
    case NodeKind::Null: return "unit value";
    case NodeKind::Bool: return fmt::format("boolean `{}`", node.boolean ? "true" : "false");
    case NodeKind::Integer: return fmt::format("integer `{}`", integer_text(node.integer));
    case NodeKind::Float: return fmt::format("floating point `{}`", float_text(node.real));
    case NodeKind::String: return fmt::format("string {}", text::debug_quote(node.text));
    case NodeKind::Sequence: return "sequence";
    case NodeKind::Mapping: return "map";
    case NodeKind::Alias: return "alias";
  }
  return {};
}

}  // namespace quorvane::yaml
