#pragma once
// Status line texts: the standard reason phrase of a status code, as Beast names them.

#include <string>
#include <string_view>

namespace quorvane::http {

// "Service Unavailable" for 503; empty for a code without a phrase.
std::string_view reason_phrase(int status);

// "503 Service Unavailable"; "<unknown status code>" stands in for a missing phrase.
std::string status_with_reason(int status);

}  // namespace quorvane::http
