/*
 * Reads a Config straight from the flat YAML event list, without building a value tree.
 * EventReader walks the events by index, using end_of to skip a whole node and alias_target to
 * follow aliases. It fills fields through config_fields, so keys map to fields as in the tree
 * reading. Any shape it does not handle makes run return nothing, which sends read_config to the
 * tree reading without a reason. One byte counter caps all the text copied.
 */
#include "config/event_reading.hpp"

#include <concepts>
#include <limits>
#include <string_view>
#include <unordered_set>

#include "config/config_fields.hpp"
#include "platform/yaml/yaml_scalar.hpp"

namespace quorvane {
namespace {

using yaml::Event;
using yaml::EventType;

class EventReader {
 public:
  EventReader(const yaml::EventStream& stream, const yaml::Limits& limits) : s_(stream), limits_(limits) {}

  std::optional<Config> run() {
    // A failed parse, or a stream too short to hold a start and an end, is left to the tree
    // reading.
    if (s_.failure() || s_.size() < 2) return std::nullopt;
    Config config;
    std::size_t i = 1;
    // A stream with no document gives the all-default Config.
    if (s_[i].type == EventType::StreamEnd) return config;  // no document at all
    if (s_[i].type != EventType::DocumentStart) return std::nullopt;
    const std::size_t root = ++i;
    if (s_[root].type == EventType::MappingStart) {
      if (!read_mapping(root, config)) return std::nullopt;
    } else if (!s_[root].is_empty_plain()) {
      return std::nullopt;
    }
    // end_of gives the index just past the root node, which must be the document end followed by
    // the stream end. npos means the node was never closed.
    i = s_.end_of(root);
    if (i == yaml::EventStream::npos || s_[i].type != EventType::DocumentEnd) return std::nullopt;
    if (s_[i + 1].type != EventType::StreamEnd) return std::nullopt;  // a second document
    return config;
  }

 private:
  // The node an alias stands for, or the node itself.
  std::optional<std::size_t> resolve(std::size_t i) const {
    // One step is enough, since in YAML an anchor attaches to a node and never to an alias.
    if (s_[i].type != EventType::Alias) return i;
    std::size_t target = s_.alias_target(i);
    if (target == yaml::EventStream::npos) return std::nullopt;
    return target;
  }

  const Event* scalar(std::size_t i) const {
    auto r = resolve(i);
    if (!r || s_[*r].type != EventType::Scalar) return nullptr;
    return &s_[*r];
  }

  // Counts copied text against the budget, aliases at every use.
  bool spend(std::size_t bytes) {
    // Aliased text is counted again at each use. For example, a 1,000-byte scalar used through 100
    // aliases costs 100,000 bytes of the budget.
    spent_ += bytes;
    return spent_ <= limits_.max_scalar_bytes;
  }

  template <typename Record>
  bool read_mapping(std::size_t start, Record& record) {
    // A repeated key, even one reached through an alias, fails the whole reading.
    std::unordered_set<std::string_view> seen;
    std::size_t j = start + 1;
    while (s_[j].type != EventType::MappingEnd) {
      const Event* key = scalar(j);
      if (!key || !seen.insert(key->value).second) return false;
      // scalar() rejects any key that is not a scalar, so the value always starts at the next
      // event.
      const std::size_t value = j + 1;  // a key that is a scalar or an alias is one event
      bool ok = true;
      // A key that names no field leaves ok true and is skipped. A section key leads to read(),
      // which recurses into read_mapping.
      config_fields::with_field(record, key->value, [&](auto& field, std::string_view) { ok = read(value, field); });
      if (!ok) return false;
      // end_of skips the value's whole subtree, landing on the next key or on MappingEnd.
      j = s_.end_of(value);
      if (j == yaml::EventStream::npos) return false;
    }
    return true;
  }

  template <typename Section>
    requires std::is_class_v<Section> && (!std::same_as<Section, std::string>) &&
             (!std::same_as<Section, std::vector<std::string>>) &&
             (!std::same_as<Section, std::optional<std::string>>)
  bool read(std::size_t i, Section& section) {
    auto r = resolve(i);
    if (!r) return false;
    // Because of this reset, keys the file leaves out take their per-key defaults. For example, a
    // bare "tool-execution:" gives an empty require_confirmation_for.
    section = config_fields::present_section<Section>();
    if (s_[*r].type == EventType::MappingStart) return read_mapping(*r, section);
    // An empty plain value counts as a present but empty section; a scalar with text, or a
    // sequence, fails.
    return s_[*r].is_empty_plain();
  }

  bool read(std::size_t i, std::string& out) {
    const Event* e = scalar(i);
    // Any style and any tag is taken as text, so a number or boolean written for a string field is
    // kept as written.
    if (!e || !spend(e->value.size())) return false;
    out = e->value;
    return true;
  }

  bool read(std::size_t i, std::optional<std::string>& out) {
    const Event* e = scalar(i);
    if (!e) return false;
    // Only a plain empty value or a plain null word clears the field; a quoted "null" is kept as
    // text.
    if (e->is_plain() && (e->value.empty() || yaml::is_null_word(e->value))) {
      out.reset();
      return true;
    }
    if (!spend(e->value.size())) return false;
    out = e->value;
    return true;
  }

  bool read(std::size_t i, std::vector<std::string>& out) {
    auto r = resolve(i);
    if (!r) return false;
    out.clear();
    // An empty plain value gives an empty list, which replaces a non-empty default such as
    // fast_local_intents.
    if (s_[*r].is_empty_plain()) return true;
    if (s_[*r].type != EventType::SequenceStart) return false;
    // Each item must be a scalar or an alias of one; a nested list or mapping fails the reading.
    for (std::size_t j = *r + 1; s_[j].type != EventType::SequenceEnd; j = s_.end_of(j)) {
      const Event* e = scalar(j);
      if (!e || !spend(e->value.size())) return false;
      out.push_back(e->value);
    }
    return true;
  }

  // Numbers and booleans: a plain scalar, or one with the standard tag of the field's type in any
  // style; another standard tag fails, any other tag is disregarded.
  const Event* typed_scalar(std::size_t i, std::string_view type_tag) const {
    const Event* e = scalar(i);
    if (!e) return nullptr;
    std::string_view tag = e->tag;
    // A standard tag for another type, such as !!str on a u64 field, rejects the value. A quoted
    // "30" with no standard tag is rejected too, since it is not plain.
    if (tag.starts_with(yaml::kStandardTagPrefix))
      return tag.substr(yaml::kStandardTagPrefix.size()) == type_tag ? e : nullptr;
    return e->style == yaml::ScalarStyle::Plain ? e : nullptr;
  }

  template <typename T>
    requires std::unsigned_integral<T> && (!std::same_as<T, bool>)
  bool read(std::size_t i, T& out) {
    const Event* e = typed_scalar(i, "int");
    if (!e) return false;
    // Only the Valid form is accepted, and the magnitude must fit T. For example, jpeg-quality 300
    // exceeds the u8 maximum of 255, so it fails here rather than in validation.
    auto parsed = yaml::parse_integer(e->value, false);
    if (parsed.form != yaml::IntegerForm::Valid || parsed.value.magnitude > std::numeric_limits<T>::max())
      return false;
    out = static_cast<T>(parsed.value.magnitude);
    return true;
  }

  bool read(std::size_t i, float& out) {
    const Event* e = typed_scalar(i, "float");
    if (!e) return false;
    auto value = yaml::parse_float32(e->value);
    if (!value) return false;
    out = *value;
    return true;
  }

  bool read(std::size_t i, bool& out) {
    const Event* e = typed_scalar(i, "bool");
    if (!e) return false;
    auto value = yaml::parse_bool_word(e->value);
    if (!value) return false;
    out = *value;
    return true;
  }

  const yaml::EventStream& s_;
  const yaml::Limits& limits_;
  // The counter lives for one run and is shared by every string field and list item of the
  // document.
  std::size_t spent_ = 0;
};

}  // namespace

// A fresh reader per call gives each document its own budget.
std::optional<Config> read_config_from_events(const yaml::EventStream& stream, const yaml::Limits& limits) {
  return EventReader(stream, limits).run();
}

}  // namespace quorvane
