#pragma once
// A blocking HTTP client for end-to-end tests, on libcurl: one request, the whole reply. HTTP/2 is
// spoken in clear text with prior knowledge, the way the proxy's listener detects it. Proxies
// from the environment are never used.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvane::e2e {

enum class HttpVersion { Http1, Http2 };

struct HttpReply {
  long status = 0;  // 0 when the request failed (see error)
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased, in order
  std::string body;
  HttpVersion version = HttpVersion::Http1;  // what the reply came in
  std::string error;  // curl's text when the request failed

  // The first value of a header; nullopt when absent.
  std::optional<std::string> header(std::string_view name) const;
};

// `method` is sent as given (OPTIONS, DELETE, ...); a non-empty `body` is sent as it is.
HttpReply http_call(std::string_view method, const std::string& url, std::string_view body = {},
                    const std::vector<std::pair<std::string, std::string>>& headers = {},
                    HttpVersion version = HttpVersion::Http1);

}  // namespace quorvane::e2e
