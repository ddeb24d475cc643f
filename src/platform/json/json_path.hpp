#pragma once
// The path of the element a reader is in ("messages[0].role"), kept as a stack of steps so that a
// failure can name where it happened. It only records and prints steps; it reads nothing.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::json {

class JsonPath {
 public:
  JsonPath() {
    // Enough for the usual depth of a chat body; kept below the size at which malloc starts merging
    // its free lists on every call.
    steps_.reserve(4);
  }

  // A key that lies in the input (or in static storage) is borrowed; any other is copied.
  void push_key(std::string_view key, bool borrowed) {
    Step& step = push();
    step.kind = Step::Kind::Key;
    step.borrowed = borrowed;
    if (borrowed) {
      step.key = key;
    } else {
      step.owned.assign(key);
    }
  }
  void push_index(std::size_t index) {
    Step& step = push();
    step.kind = Step::Kind::Index;
    step.index = index;
  }
  // A member whose key is not read yet: shown as "?" once a named step follows or precedes it.
  void push_unknown() { push().kind = Step::Kind::Unknown; }
  void pop() { --length_; }

  // "messages[0].role"; empty while no step has a name or an index.
  std::string text() const;

 private:
  struct Step {
    enum class Kind : std::uint8_t { Key, Index, Unknown } kind = Kind::Unknown;
    std::size_t index = 0;
    // The view is never pointed at `owned`: moving a short string (when `steps_` grows) moves its
    // characters.
    bool borrowed = false;
    std::string_view key;
    std::string owned;
    std::string_view name() const { return borrowed ? key : std::string_view(owned); }
  };

  Step& push() {
    if (length_ == steps_.size()) steps_.emplace_back();
    return steps_[length_++];
  }

  // Steps are reused rather than destroyed, so a key copied once keeps its buffer.
  std::vector<Step> steps_;
  std::size_t length_ = 0;
};

}  // namespace quorvane::json
