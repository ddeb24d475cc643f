#pragma once
// An error turned into an HTTP reply, independent of any server's response type.

#include <string>

namespace quorvane {

struct ErrorResponse {
  int status = 500;
  std::string content_type;  // "application/json"
  std::string body;          // {"error":{"code":...,"message":...}}
};

}  // namespace quorvane
