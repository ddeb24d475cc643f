// The chat route's body reading: any bytes give a request or a 400/422 rejection with its prefix,
// and a request that was read writes back to JSON that reads as the same request.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <string_view>

#include "types/chat_body_reader.hpp"
#include "types/chat_json.hpp"
#include "invariant.hpp"

using quorvane::fuzz::fail;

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
  if (!(*again == *request)) fail("written request reads differently", written);
  if (quorvane::write_chat_request(*again) != written) fail("second writing differs", written);
  return 0;
}
