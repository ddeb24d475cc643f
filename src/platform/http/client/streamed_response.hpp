#pragma once
// A response handed over as soon as its head arrived; the body follows through the source.
// Destroying the source before its end cancels the transfer.

#include <memory>

#include "platform/http/body_source.hpp"
#include "platform/http/client/response_head.hpp"

namespace quorvane::http {

struct StreamedResponse {
  ResponseHead head;
  std::unique_ptr<BodySource> body;
};

}  // namespace quorvane::http
