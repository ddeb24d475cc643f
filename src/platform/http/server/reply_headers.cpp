/*
 * Decides which handler headers may go on the wire and which statuses carry a body.
 */
#include "platform/http/server/reply_headers.hpp"

#include <array>
#include <string_view>

namespace quorvane::http {

namespace {
// Framing headers, compared ignoring letter case.
constexpr std::array<std::string_view, 7> kConnectionOwned = {
    "content-length", "transfer-encoding", "connection", "keep-alive",
    "upgrade",        "proxy-connection",  "te"};

bool is_clean(std::string_view text) {
  for (char c : text)
    if (c == '\r' || c == '\n' || c == '\0') return false;
  return true;
}
}  // namespace

bool is_sendable_reply_header(const HeaderField& field) {
  if (field.name.empty() || !is_clean(field.name) || !is_clean(field.value)) return false;
  // A colon would end the name early in an HTTP/1.1 header line.
  if (field.name.find(':') != std::string::npos) return false;
  for (auto owned : kConnectionOwned)
    if (equals_ignoring_ascii_case(field.name, owned)) return false;
  return true;
}

// 100 and 101 fall below 200, and 204 and 304 are excluded; 200 or 404 may carry a body.
bool status_allows_body(int status) { return status >= 200 && status != 204 && status != 304; }

}  // namespace quorvane::http
