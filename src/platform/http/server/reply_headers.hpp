#pragma once
// Rules both connection types apply to the headers a handler puts on a reply. The connection owns
// the framing (length, chunking, connection management), so a handler's own framing headers are
// not sent; nor is a field whose name or value would break the header block.

#include "platform/http/header_list.hpp"

namespace quorvane::http {

bool is_sendable_reply_header(const HeaderField& field);

// 1xx, 204 and 304 replies carry no body and no length.
bool status_allows_body(int status);

}  // namespace quorvane::http
