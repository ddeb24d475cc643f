#pragma once
// Turns a collected chat body into a request, or into the plain-text rejection a client gets for it:
// 400 for malformed JSON, 422 for JSON that does not fit the records.

#include <expected>
#include <string>
#include <string_view>

#include "types/chat_request.hpp"

namespace quorvane {

struct BodyRejection {
  int status;
  std::string text;
};

std::expected<ChatCompletionRequest, BodyRejection> read_chat_request_body(std::string_view body);

}  // namespace quorvane
