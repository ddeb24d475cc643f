#pragma once
// Header fields as an ordered list: requests carry extra ones, responses hand back what the peer
// sent, names as written by the peer.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::http {

struct Header {
  std::string name;
  std::string value;
};

using HeaderList = std::vector<Header>;

// ASCII case-insensitive comparison of header names.
bool header_name_equals(std::string_view a, std::string_view b);

// The value of the first header with that name, ignoring ASCII case.
std::optional<std::string_view> find_header(const HeaderList& headers, std::string_view name);

}  // namespace quorvane::http
