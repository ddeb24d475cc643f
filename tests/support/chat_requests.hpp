#pragma once
// Chat requests as the tests of the roads send them, and how a peer tells the local
// classification call from a forward.

#include <string>

namespace quorvane::testing {

// A model name that the fast routing sends to the local model.
inline constexpr const char* kLocalModel = "qwen2-vl-7b-instruct-q4_k_m";

// One user message to `model`, streamed or not.
inline std::string chat_body(const std::string& model, bool stream, const std::string& text = "design a cache layer") {
  return R"({"model":")" + model + R"(","messages":[{"role":"user","content":")" + text + R"("}])" +
         (stream ? R"(,"stream":true})" : "}");
}

// The classification request, told apart from the forwards by its fixed system message; any
// peer's record of a request with its `body`.
template <typename Request>
bool is_classification(const Request& request) {
  return request.body.find("JSON-only response bot") != std::string::npos;
}

}  // namespace quorvane::testing
