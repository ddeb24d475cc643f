// The chat route's body reading: any bytes give a request or a 400/422 rejection with its prefix,
// and a request that was read writes back to JSON that reads as the same request, except that a
// float read as an infinity is written as null and so comes back absent.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "types/chat_body_reader.hpp"
#include "types/chat_json.hpp"
#include "invariant.hpp"

using quorvane::fuzz::fail;

namespace {

bool non_finite(const std::optional<float>& value) { return value && !std::isfinite(*value); }

// The request as it reads after being written once, where that differs from the request: a
// non-finite float is written as null, and null reads as an absent key. Nothing else may change.
std::optional<quorvane::ChatCompletionRequest> as_read_back(const quorvane::ChatCompletionRequest& request) {
  if (!non_finite(request.temperature) && !non_finite(request.top_p)) return std::nullopt;
  auto read_back = request;
  if (non_finite(read_back.temperature)) read_back.temperature.reset();
  if (non_finite(read_back.top_p)) read_back.top_p.reset();
  return read_back;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  auto request = quorvane::read_chat_request_body(body);
  if (!request) {
    const auto& rejection = request.error();
    if (rejection.status == 400) {
      if (!rejection.text.starts_with("Failed to parse the request body as JSON: ")) fail("400 text", rejection.text);
    } else if (rejection.status == 422) {
      if (!rejection.text.starts_with("Failed to deserialize the JSON body into the target type: "))
        fail("422 text", rejection.text);
    } else {
      fail("status", rejection.text);
    }
    return 0;
  }
  const std::string written = quorvane::write_chat_request(*request);
  auto again = quorvane::read_chat_request(written);
  if (!again) fail("written request does not read", again.error().display_with_path() + " in " + written);
  const auto read_back = as_read_back(*request);
  if (!(*again == (read_back ? *read_back : *request))) fail("written request reads differently", written);
  const std::string expected_writing = read_back ? quorvane::write_chat_request(*read_back) : written;
  if (quorvane::write_chat_request(*again) != expected_writing) fail("second writing differs", written);
  return 0;
}
