// The usage counts read without building the reply must be what the built value gives: the same
// texts accepted, the same counts, a repeated name counting as given last.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "chat/forwarding.hpp"
#include "invariant.hpp"
#include "platform/json/json_value.hpp"

namespace {

using quorvane::fuzz::fail;

// Looks `key` up in `object`, giving null when the pointer is null or the value is not an object,
// so a lookup through a missing or non-object "usage" simply yields null.
const nlohmann::json* member(const nlohmann::json* object, const char* key) {
  if (object == nullptr || !object->is_object()) return nullptr;
  auto it = object->find(key);
  return it == object->end() ? nullptr : &*it;
}

// Only a non-negative integer counts: unsigned numbers as they are, signed ones when at least 0; a
// float, string, null or -1 gives nullopt, while 7 gives 7.
std::optional<std::uint64_t> count_of(const nlohmann::json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(value->get<std::int64_t>());
  return std::nullopt;
}

// Prints the counts as "prompt/completion", with "-" for an absent member and "none" for no counts
// at all, for example "12/-".
std::string describe(const std::optional<quorvane::UsageMembers>& counts) {
  if (!counts) return "none";
  const auto one = [](const std::optional<std::uint64_t>& n) { return n ? std::to_string(*n) : std::string("-"); };
  return one(counts->prompt_tokens) + "/" + one(counts->completion_tokens);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto read = quorvane::read_usage_members(text);
  std::optional<quorvane::UsageMembers> expected;
  // Text that is not JSON leaves `expected` empty, so the scanner must then give nullopt too;
  // parsed text always yields a value, with both members nullopt when "usage" is absent.
  if (auto value = quorvane::json::parse_json_value(text)) {
    const nlohmann::json* usage = member(&*value, "usage");
    expected = quorvane::UsageMembers{count_of(member(usage, "prompt_tokens")),
                                      count_of(member(usage, "completion_tokens"))};
  }
  // Optional equality compares presence first, then the two members.
  if (read != expected) fail("counts differ from the built value's", describe(read) + " against " + describe(expected));
  return 0;
}
