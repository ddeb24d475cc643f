#include "platform/json/json_path.hpp"

namespace quorvane::json {

std::string JsonPath::text() const {
  bool named = false;
  for (std::size_t i = 0; i < length_; ++i) {
    // Index steps count as named too, so only a path made wholly of unknown steps prints as empty.
    if (steps_[i].kind != Step::Kind::Unknown) named = true;
  }
  if (!named) return {};
  std::string text;
  const char* separator = "";
  for (std::size_t i = 0; i < length_; ++i) {
    const Step& step = steps_[i];
    switch (step.kind) {
      case Step::Kind::Index:
        text += '[';
        text += std::to_string(step.index);
        text += ']';
        break;
      case Step::Kind::Key:
        // Indexes never take a separator, so a key or "?" gets "." only after an earlier step.
        // Keys `messages`, index 0 and key `role` give "messages[0].role".
        text += separator;
        text += step.name();
        break;
      case Step::Kind::Unknown:
        text += separator;
        text += '?';
        break;
    }
    separator = ".";
  }
  return text;
}

}  // namespace quorvane::json
