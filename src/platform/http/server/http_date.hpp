#pragma once
// The `date` header value of a reply, in the fixed form HTTP requires
// ("Sun, 06 Nov 1994 08:49:37 GMT"). Formatted at most once a second per thread.

#include <string_view>

namespace quorvane::http {

// Valid until the calling thread asks again.
std::string_view current_http_date();

}  // namespace quorvane::http
