#pragma once
// Function-calling records of a chat request and of a message. The proxy never interprets them: it
// reads them, holds them and writes them again with the same content.

#include <nlohmann/json.hpp>

#include <string>
#include <variant>

namespace quorvane {

struct ToolFunction {
  std::string name;
  std::string description;
  // Any JSON value, null included; objects hold their members in key order, each key once.
  nlohmann::json parameters;

  bool operator==(const ToolFunction&) const = default;
};

// One element of a request's `tools`.
struct Tool {
  std::string type;
  ToolFunction function;

  bool operator==(const Tool&) const = default;
};

struct ToolCallFunction {
  std::string name;
  // The call's arguments as the model wrote them: a JSON text that stays a text.
  std::string arguments;

  bool operator==(const ToolCallFunction&) const = default;
};

// One element of a message's `tool_calls`.
struct ToolCall {
  std::string id;
  std::string type;
  ToolCallFunction function;

  bool operator==(const ToolCall&) const = default;
};

struct ToolChoiceFunction {
  std::string name;

  bool operator==(const ToolChoiceFunction&) const = default;
};

struct ToolChoiceObject {
  std::string type;
  ToolChoiceFunction function;

  bool operator==(const ToolChoiceObject&) const = default;
};

// A plain string (`Mode`, any text) or an object naming a function; keeps the form it was read in.
struct ToolChoice {
  using Mode = std::string;
  using Object = ToolChoiceObject;
  std::variant<Mode, Object> value;

  bool is_mode() const { return value.index() == 0; }
  const Mode& mode() const { return std::get<0>(value); }
  const Object& object() const { return std::get<1>(value); }

  bool operator==(const ToolChoice&) const = default;
};

}  // namespace quorvane
