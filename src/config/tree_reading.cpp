/*
 * Walks a parsed YAML tree from its root into a Config. Each mapping key is dispatched through
 * config_fields::with_field to the read overload chosen by the field's C++ type. Sections recurse
 * through read_mapping, while leaves are checked against the node kind. Every string read in one
 * run draws on a single byte budget, limits.max_scalar_bytes. The first failure stops the walk and
 * is returned as it is.
 */
#include "config/tree_reading.hpp"

#include <fmt/format.h>

#include <concepts>
#include <limits>

#include "config/config_fields.hpp"
#include "platform/yaml/yaml_scalar.hpp"

namespace quorvane {
namespace {

using yaml::Node;
using yaml::NodeId;
using yaml::NodeKind;
using Result = std::expected<void, yaml::YamlError>;

// Used when the node has the wrong kind; invalid_value below is used when the kind is right but
// the value is out of range.
std::unexpected<yaml::YamlError> invalid_type(const Node& found, std::string_view expected) {
  return std::unexpected(
      yaml::YamlError::with_message(fmt::format("invalid type: {}, expected {}", yaml::describe(found), expected)));
}

std::unexpected<yaml::YamlError> invalid_value(const Node& found, std::string_view expected) {
  return std::unexpected(
      yaml::YamlError::with_message(fmt::format("invalid value: {}, expected {}", yaml::describe(found), expected)));
}

class TreeReader {
 public:
  TreeReader(const yaml::Tree& tree, const yaml::Limits& limits) : tree_(tree), limits_(limits) {}

  std::expected<Config, yaml::YamlError> run() {
    Config config;
    const Node& root = tree_.at(tree_.root());
    // An empty document yields a default-constructed Config rather than an error.
    if (root.kind == NodeKind::Null) return config;
    if (root.kind != NodeKind::Mapping) return invalid_type(root, "struct Config");
    if (auto r = read_mapping(root, config); !r) return std::unexpected(r.error());
    return config;
  }

 private:
  template <typename Record>
  Result read_mapping(const Node& mapping, Record& record) {
    for (const auto& [key_id, value_id] : mapping.entries) {
      const Node& key = tree_.at(key_id);
      if (key.kind != NodeKind::String) return invalid_type(key, "field identifier");
      // A default-constructed expected<void> holds success, so if with_field never calls back for
      // a key, the entry is passed over without error.
      Result result;
      config_fields::with_field(record, key.text, [&](auto& field, std::string_view type_name) {
        result = read(tree_.at(value_id), field, type_name);
      });
      if (!result) return result;
    }
    return {};
  }

  Result spend(std::size_t bytes) {
    // spent_ accumulates across the whole run, and equality still passes: with a limit of 10,
    // strings of 6 and 4 bytes pass, but 6 and 5 fail on the second string.
    spent_ += bytes;
    if (spent_ <= limits_.max_scalar_bytes) return {};
    return std::unexpected(yaml::YamlError::with_message(
        fmt::format("YAML budget exceeded: more than {} bytes of text", limits_.max_scalar_bytes)));
  }

  // The constraints keep std::string, its vector and its optional, all class types, out of this
  // template so that their own overloads below handle them.
  template <typename Section>
    requires std::is_class_v<Section> && (!std::same_as<Section, std::string>) &&
             (!std::same_as<Section, std::vector<std::string>>) &&
             (!std::same_as<Section, std::optional<std::string>>)
  Result read(const Node& node, Section& section, std::string_view name) {
    // The section is replaced by present_section's value before anything is read, so a null value
    // leaves that value and a mapping fills it field by field.
    section = config_fields::present_section<Section>();
    if (node.kind == NodeKind::Null) return {};
    if (node.kind != NodeKind::Mapping) return invalid_type(node, name);
    return read_mapping(node, section);
  }

  Result read(const Node& node, std::string& out, std::string_view name) {
    // A null value is a type error here, unlike for the optional string below.
    if (node.kind != NodeKind::String) return invalid_type(node, name);
    if (auto r = spend(node.text.size()); !r) return r;
    out = node.text;
    return {};
  }

  Result read(const Node& node, std::optional<std::string>& out, std::string_view name) {
    if (node.kind == NodeKind::Null) {
      out.reset();
      return {};
    }
    if (node.kind != NodeKind::String) return invalid_type(node, name);
    if (auto r = spend(node.text.size()); !r) return r;
    out = node.text;
    return {};
  }

  Result read(const Node& node, std::vector<std::string>& out, std::string_view name) {
    // Clearing first means a null gives an empty list; a failing element returns with the strings
    // before it already pushed.
    out.clear();
    if (node.kind == NodeKind::Null) return {};
    if (node.kind != NodeKind::Sequence) return invalid_type(node, name);
    for (NodeId item : node.items) {
      const Node& element = tree_.at(item);
      if (element.kind != NodeKind::String) return invalid_type(element, "a string");
      if (auto r = spend(element.text.size()); !r) return r;
      out.push_back(element.text);
    }
    return {};
  }

  template <typename T>
    requires std::unsigned_integral<T> && (!std::same_as<T, bool>)
  Result read(const Node& node, T& out, std::string_view name) {
    if (node.kind != NodeKind::Integer) return invalid_type(node, name);
    // The magnitude is compared with the target's maximum: for std::uint16_t, 65535 passes, while
    // 65536 and any negative integer give an invalid value.
    if (node.integer.negative || node.integer.magnitude > std::numeric_limits<T>::max())
      return invalid_value(node, name);
    out = static_cast<T>(node.integer.magnitude);
    return {};
  }

  Result read(const Node& node, float& out, std::string_view name) {
    if (node.kind == NodeKind::Float) {
      out = node.real32;
    } else if (node.kind == NodeKind::Integer) {
      // Integers are accepted for float fields and converted by integer_to_float32.
      out = yaml::integer_to_float32(node.integer);
    } else {
      return invalid_type(node, name);
    }
    return {};
  }

  Result read(const Node& node, bool& out, std::string_view name) {
    if (node.kind != NodeKind::Bool) return invalid_type(node, name);
    out = node.boolean;
    return {};
  }

  const yaml::Tree& tree_;
  const yaml::Limits& limits_;
  std::size_t spent_ = 0;
};

}  // namespace

std::expected<Config, yaml::YamlError> read_config_from_tree(const yaml::Tree& tree, const yaml::Limits& limits) {
  return TreeReader(tree, limits).run();
}

}  // namespace quorvane
