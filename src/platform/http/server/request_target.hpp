#pragma once
// The request target of an HTTP/1.1 request line in the form every handler expects: a path and
// an optional query. A server must accept the absolute form ("http://host/path?query") as well
// as the origin form ("/path?query"); the host it names is not checked, as the `host` header is
// not. The authority form (CONNECT) and the asterisk form ("*") name no path and are left alone.

#include <string>
#include <string_view>

namespace quorvane::http {

// `target` in origin form: an absolute-form http or https target becomes its path and query, with
// "/" for an empty path. Any other target, a malformed absolute one included, comes back as sent,
// so it is answered as an unknown path would be.
std::string origin_form(std::string_view target);

}  // namespace quorvane::http
