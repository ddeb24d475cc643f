#pragma once
// What a peer answered before its body: the final status (after redirects), the reason phrase
// when the peer sent one (HTTP/2 has none), and the headers.

#include <optional>
#include <string>
#include <string_view>

#include "platform/http/header_list.hpp"

namespace quorvane::http {

struct ResponseHead {
  int status = 0;
  std::string reason;
  HeaderList headers;

  std::optional<std::string_view> header(std::string_view name) const { return headers.get(name); }
};

}  // namespace quorvane::http
