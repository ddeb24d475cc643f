#pragma once
// The parser's event stream of a whole text, collected up front so that a reading can walk it,
// skip a node in one step and replay the node an alias names. Collection stops at the first
// syntax error or exceeded limit, which is kept as the stream's failure.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/yaml/yaml_error.hpp"
#include "platform/yaml/yaml_limits.hpp"

namespace quorvane::yaml {

enum class EventType {
  StreamStart,
  StreamEnd,
  DocumentStart,
  DocumentEnd,
  Alias,
  Scalar,
  SequenceStart,
  SequenceEnd,
  MappingStart,
  MappingEnd,
};

enum class ScalarStyle { Plain, SingleQuoted, DoubleQuoted, Literal, Folded };

inline constexpr std::string_view kStandardTagPrefix = "tag:yaml.org,2002:";

struct Event {
  EventType type = EventType::StreamStart;
  std::string anchor;  // the anchor a node defines, or the anchor an alias names
  std::string tag;  // resolved tag ("tag:yaml.org,2002:int" for !!int), empty when none
  std::string value;  // a scalar's text after unquoting and folding
  ScalarStyle style = ScalarStyle::Plain;
  Mark start;

  bool is_plain() const { return type == EventType::Scalar && style == ScalarStyle::Plain; }
  bool is_empty_plain() const { return is_plain() && value.empty(); }
};

class EventStream {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  // Parses the whole text. A text beyond the size limit is not parsed at all. Tabs on lines that
  // hold nothing but white space or a comment are taken as the separation YAML allows there.
  static EventStream parse(std::string_view text, const Limits& limits = {});

  const std::vector<Event>& events() const { return events_; }
  const Event& operator[](std::size_t i) const { return events_[i]; }
  std::size_t size() const { return events_.size(); }
  // The error that ended collection early, if any.
  const std::optional<YamlError>& failure() const { return failure_; }

  // For a node that starts at i: the index just past its last event (i + 1 for a scalar or an
  // alias). npos when the node is cut off by the failure.
  std::size_t end_of(std::size_t i) const { return end_[i]; }
  // For an alias at i: the index of the node its anchor last marked before it, npos when none.
  std::size_t alias_target(std::size_t i) const { return alias_target_[i]; }

 private:
  // One pass of the parser; gives the first and last line of every scalar that spans lines.
  static EventStream collect(std::string_view text, const Limits& limits,
                             std::vector<std::pair<std::size_t, std::size_t>>* scalar_lines);
  void index_nodes();

  std::vector<Event> events_;
  std::vector<std::size_t> end_;
  std::vector<std::size_t> alias_target_;
  std::optional<YamlError> failure_;
};

}  // namespace quorvane::yaml
