#pragma once
// A whole response: the head and every byte of the body.

#include <string>

#include "platform/http/client/response_head.hpp"

namespace quorvane::http {

struct ClientResponse {
  ResponseHead head;
  std::string body;
};

}  // namespace quorvane::http
