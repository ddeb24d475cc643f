#pragma once
// Turning a peer's error body into text for log lines and error messages.

#include <string>
#include <string_view>

namespace quorvane {

// Decodes by the charset parameter of `content_type`; UTF-8 when there is none or it is unknown.
// A leading byte-order mark selects UTF-8 or UTF-16 whatever the label says and is dropped. Bytes
// that cannot be decoded become U+FFFD.
std::string decode_response_text(std::string_view body, std::string_view content_type);

// The status with its standard reason phrase: "503 Service Unavailable".
std::string status_text(unsigned status);

}  // namespace quorvane
