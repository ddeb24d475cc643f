// The local model's verdict: any answer text gives a classification or an Intent error, and the
// JSON text cut out of it is a part of the answer.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "error/proxy_error.hpp"
#include "intent/llm_classification.hpp"
#include "invariant.hpp"

using quorvane::fuzz::fail;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view answer(reinterpret_cast<const char*>(data), size);
  const std::string_view cut = quorvane::cut_json_text(answer);
  if (!cut.empty() && (cut.data() < answer.data() || cut.data() + cut.size() > answer.data() + answer.size()))
    fail("cut text outside the answer", answer);
  auto verdict = quorvane::parse_llm_classification(answer);
  if (!verdict && verdict.error().kind() != quorvane::ProxyError::Kind::Intent)
    fail("error of another kind", answer);
  return 0;
}
