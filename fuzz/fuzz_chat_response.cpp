// The reader of the local model's answer: any bytes give an answer or an error with a position. An
// answer stays one with a trailing line feed and stops being one with trailing text, and every
// message in it writes back to JSON that reads as the same message.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "types/chat_json.hpp"
#include "invariant.hpp"

using quorvane::fuzz::fail;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view document(reinterpret_cast<const char*>(data), size);
  auto response = quorvane::read_chat_response(document);
  if (!response) {
    if (response.error().line == 0) fail("error without line", response.error().display());
    (void)response.error().debug();
    return 0;
  }
  std::string extended(document);
  extended += '\n';
  if (!quorvane::read_chat_response(extended)) fail("trailing line feed refused", document);
  extended.back() = 'x';
  if (quorvane::read_chat_response(extended)) fail("trailing text accepted", document);

  for (const auto& choice : response->choices) {
    const std::string written = quorvane::write_chat_message(choice.message);
    auto again = quorvane::read_chat_message(written);
    if (!again) fail("written message does not read", again.error().display() + " in " + written);
    if (!(*again == choice.message)) fail("written message reads differently", written);
  }
  return 0;
}
