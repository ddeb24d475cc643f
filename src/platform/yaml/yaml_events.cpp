#include "platform/yaml/yaml_events.hpp"

#include <fmt/format.h>
#include <yaml.h>

#include <algorithm>
#include <unordered_map>

#include "platform/yaml/yaml_lines.hpp"

namespace quorvane::yaml {
namespace {

Mark to_mark(const yaml_mark_t& mark) { return Mark{mark.line + 1, mark.column + 1, mark.index}; }

std::string text_of(const yaml_char_t* text) {
  return text ? std::string(reinterpret_cast<const char*>(text)) : std::string();
}

SyntaxError syntax_error_of(const yaml_parser_t& parser) {
  SyntaxError error;
  switch (parser.error) {
    case YAML_MEMORY_ERROR: error.kind = "MEMORY"; break;
    case YAML_READER_ERROR: error.kind = "READER"; break;
    case YAML_SCANNER_ERROR: error.kind = "SCANNER"; break;
    case YAML_PARSER_ERROR: error.kind = "PARSER"; break;
    case YAML_COMPOSER_ERROR: error.kind = "COMPOSER"; break;
    default: error.kind = "UNKNOWN"; break;
  }
  error.problem = parser.problem ? parser.problem : "out of memory";
  error.problem_offset = parser.problem_offset;
  // The reader stage knows only an offset into the bytes; the later stages give line and column.
  if (parser.error != YAML_READER_ERROR && parser.error != YAML_MEMORY_ERROR)
    error.problem_mark = to_mark(parser.problem_mark);
  if (parser.context) {
    error.context = parser.context;
    error.context_mark = to_mark(parser.context_mark);
  }
  return error;
}

ScalarStyle style_of(yaml_scalar_style_t style) {
  switch (style) {
    case YAML_SINGLE_QUOTED_SCALAR_STYLE: return ScalarStyle::SingleQuoted;
    case YAML_DOUBLE_QUOTED_SCALAR_STYLE: return ScalarStyle::DoubleQuoted;
    case YAML_LITERAL_SCALAR_STYLE: return ScalarStyle::Literal;
    case YAML_FOLDED_SCALAR_STYLE: return ScalarStyle::Folded;
    default: return ScalarStyle::Plain;
  }
}

Event convert(const yaml_event_t& raw) {
  Event event;
  event.start = to_mark(raw.start_mark);
  switch (raw.type) {
    case YAML_STREAM_START_EVENT: event.type = EventType::StreamStart; break;
    case YAML_STREAM_END_EVENT: event.type = EventType::StreamEnd; break;
    case YAML_DOCUMENT_START_EVENT: event.type = EventType::DocumentStart; break;
    case YAML_DOCUMENT_END_EVENT: event.type = EventType::DocumentEnd; break;
    case YAML_ALIAS_EVENT:
      event.type = EventType::Alias;
      event.anchor = text_of(raw.data.alias.anchor);
      break;
    case YAML_SCALAR_EVENT:
      event.type = EventType::Scalar;
      event.anchor = text_of(raw.data.scalar.anchor);
      event.tag = text_of(raw.data.scalar.tag);
      event.value.assign(reinterpret_cast<const char*>(raw.data.scalar.value), raw.data.scalar.length);
      event.style = style_of(raw.data.scalar.style);
      break;
    case YAML_SEQUENCE_START_EVENT:
      event.type = EventType::SequenceStart;
      event.anchor = text_of(raw.data.sequence_start.anchor);
      event.tag = text_of(raw.data.sequence_start.tag);
      break;
    case YAML_SEQUENCE_END_EVENT: event.type = EventType::SequenceEnd; break;
    case YAML_MAPPING_START_EVENT:
      event.type = EventType::MappingStart;
      event.anchor = text_of(raw.data.mapping_start.anchor);
      event.tag = text_of(raw.data.mapping_start.tag);
      break;
    case YAML_MAPPING_END_EVENT: event.type = EventType::MappingEnd; break;
    case YAML_NO_EVENT: break;
  }
  return event;
}

// Owns a libyaml parser for the length of one parse.
class Parser {
 public:
  explicit Parser(std::string_view text) {
    ok_ = yaml_parser_initialize(&parser_) != 0;
    if (ok_)
      yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  }
  ~Parser() {
    if (ok_) yaml_parser_delete(&parser_);
  }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  bool ok() const { return ok_; }
  yaml_parser_t* get() { return &parser_; }

 private:
  yaml_parser_t parser_{};
  bool ok_ = false;
};

}  // namespace

EventStream EventStream::parse(std::string_view text, const Limits& limits) {
  if (text.size() > limits.max_text_bytes) {
    EventStream stream;
    stream.failure_ = YamlError::with_message(fmt::format(
        "YAML budget exceeded: the text is {} bytes, more than the limit of {}", text.size(), limits.max_text_bytes));
    return stream;
  }
  EventStream stream = collect(text, limits, nullptr);
  const SyntaxError* syntax = stream.failure_ ? stream.failure_->syntax_error() : nullptr;
  if (!syntax || !syntax->problem_mark) return stream;

  // YAML allows tabs as separation on lines that hold no content, where the parser refuses some of
  // them. When it stopped on such a line, the text is read again with those tabs as blanks. Tabs
  // that belong to a scalar (the lines of a block scalar, the folding of a quoted one) keep their
  // meaning: lines found inside a scalar get their tabs back and the text is read once more; if
  // that still does not settle it, the first outcome stands.
  std::vector<std::size_t> lines = lines_with_blank_tabs(text);
  if (!std::binary_search(lines.begin(), lines.end(), syntax->problem_mark->line)) return stream;
  for (int round = 0; round < 2 && !lines.empty(); ++round) {
    std::vector<std::pair<std::size_t, std::size_t>> scalar_lines;
    EventStream retry = collect(blank_tabs_as_blanks(text, lines), limits, &scalar_lines);
    // A scalar holds a line when it starts on or before it and ends on a later one. Scalars come
    // in the order of the text and do not overlap, so one sweep over both lists finds them.
    std::vector<std::size_t> outside;
    auto span = scalar_lines.begin();
    for (std::size_t line : lines) {
      while (span != scalar_lines.end() && span->second <= line) ++span;
      if (span == scalar_lines.end() || line < span->first) outside.push_back(line);
    }
    if (outside.size() == lines.size()) return retry;
    lines = std::move(outside);
  }
  return stream;
}

EventStream EventStream::collect(std::string_view text, const Limits& limits,
                                 std::vector<std::pair<std::size_t, std::size_t>>* scalar_lines) {
  EventStream stream;
  Parser parser(text);
  if (!parser.ok()) {
    stream.failure_ = YamlError::syntax(SyntaxError::at("MEMORY", "out of memory", std::nullopt));
    return stream;
  }
  std::size_t depth = 0;
  for (;;) {
    yaml_event_t raw;
    if (!yaml_parser_parse(parser.get(), &raw)) {
      stream.failure_ = YamlError::syntax(syntax_error_of(*parser.get()));
      break;
    }
    Event event = convert(raw);
    if (scalar_lines && raw.type == YAML_SCALAR_EVENT && raw.end_mark.line > raw.start_mark.line)
      scalar_lines->emplace_back(raw.start_mark.line + 1, raw.end_mark.line + 1);
    yaml_event_delete(&raw);
    if (stream.events_.size() >= limits.max_events) {
      stream.failure_ = YamlError::with_message(
          fmt::format("YAML budget exceeded: more than {} events", limits.max_events), event.start);
      break;
    }
    if (event.type == EventType::SequenceStart || event.type == EventType::MappingStart) {
      if (++depth > limits.max_parse_depth) {
        stream.failure_ = YamlError::with_message(
            fmt::format("YAML budget exceeded: nesting deeper than {} levels", limits.max_parse_depth), event.start);
        break;
      }
    } else if (event.type == EventType::SequenceEnd || event.type == EventType::MappingEnd) {
      --depth;
    }
    const bool end = event.type == EventType::StreamEnd;
    stream.events_.push_back(std::move(event));
    if (end) break;
  }
  stream.index_nodes();
  return stream;
}

void EventStream::index_nodes() {
  end_.assign(events_.size(), npos);
  alias_target_.assign(events_.size(), npos);
  std::vector<std::size_t> open;
  std::unordered_map<std::string_view, std::size_t> anchors;
  for (std::size_t i = 0; i < events_.size(); ++i) {
    const Event& e = events_[i];
    switch (e.type) {
      case EventType::DocumentStart:
        anchors.clear();
        end_[i] = i + 1;
        break;
      case EventType::Alias: {
        auto found = anchors.find(e.anchor);
        if (found != anchors.end()) alias_target_[i] = found->second;
        end_[i] = i + 1;
        break;
      }
      case EventType::Scalar:
        if (!e.anchor.empty()) anchors[e.anchor] = i;
        end_[i] = i + 1;
        break;
      case EventType::SequenceStart:
      case EventType::MappingStart:
        // Registered at the start, so that an alias inside the node names the node itself.
        if (!e.anchor.empty()) anchors[e.anchor] = i;
        open.push_back(i);
        break;
      case EventType::SequenceEnd:
      case EventType::MappingEnd:
        if (!open.empty()) {
          end_[open.back()] = i + 1;
          open.pop_back();
        }
        end_[i] = i + 1;
        break;
      default: end_[i] = i + 1; break;
    }
  }
}

}  // namespace quorvane::yaml
