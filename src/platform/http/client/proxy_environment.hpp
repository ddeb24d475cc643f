#pragma once
// Proxy settings from the environment, read once when a client is built: HTTP_PROXY, HTTPS_PROXY,
// ALL_PROXY and NO_PROXY in lower or upper case, lower case first. libcurl on its own ignores an
// upper-case HTTP_PROXY, so the client passes the chosen proxy explicitly on every request.

#include <functional>
#include <string>
#include <string_view>

namespace quorvane::http {

class ProxyEnvironment {
 public:
  using Lookup = std::function<const char*(const char*)>;

  static ProxyEnvironment from_environment();
  static ProxyEnvironment from(const Lookup& lookup);

  // The proxy for a URL by its scheme ("" for none; NO_PROXY is applied by the transport).
  const std::string& proxy_for(std::string_view url) const;
  // The NO_PROXY list, "" when unset.
  const std::string& no_proxy() const { return no_proxy_; }

 private:
  std::string http_;
  std::string https_;
  std::string no_proxy_;
};

}  // namespace quorvane::http
