#include "platform/json/json_value.hpp"

#include "platform/json/json_value_reader.hpp"

namespace quorvane::json {

std::expected<nlohmann::json, JsonError> parse_json_value(std::string_view document) {
  JsonValueReader reader(document);
  nlohmann::json value;
  if (!reader.read_value(value) || !reader.expect_end()) return std::unexpected(reader.take_error());
  return value;
}

}  // namespace quorvane::json
