#pragma once
// Whether a request declares a JSON body: its first `content-type` is printable ASCII (tabs
// allowed), parses as a media type, and names application/json or an application subtype whose
// suffix after its last "+" is json, letter case aside. Parameters such as charset are not looked
// at.

#include <string_view>

#include "platform/http/header_list.hpp"

namespace quorvane::http {

bool is_json_content_type(std::string_view value);
bool has_json_content_type(const HeaderList& headers);

}  // namespace quorvane::http
