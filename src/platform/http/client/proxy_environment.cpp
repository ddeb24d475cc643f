/*
 * Builds a proxy configuration from environment variables through a lookup function, which lets
 * tests pass their own lookup. The scheme-specific variables fall back to ALL_PROXY.
 */
#include "platform/http/client/proxy_environment.hpp"

#include <cstdlib>

#include "platform/text/ascii.hpp"

namespace quorvane::http {

namespace {

// An empty value counts as unset: with http_proxy="" and HTTP_PROXY="p:1", the result is "p:1".
std::string first_set(const ProxyEnvironment::Lookup& lookup, const char* lower, const char* upper) {
  for (const char* name : {lower, upper})
    if (const char* value = lookup(name); value != nullptr && *value != '\0') return value;
  return {};
}

}  // namespace

ProxyEnvironment ProxyEnvironment::from_environment() {
  return from([](const char* name) { return static_cast<const char*>(std::getenv(name)); });
}

ProxyEnvironment ProxyEnvironment::from(const Lookup& lookup) {
  ProxyEnvironment env;
  // When all_proxy is set but https_proxy is not, HTTPS URLs use the all_proxy value.
  const auto all = first_set(lookup, "all_proxy", "ALL_PROXY");
  env.http_ = first_set(lookup, "http_proxy", "HTTP_PROXY");
  if (env.http_.empty()) env.http_ = all;
  env.https_ = first_set(lookup, "https_proxy", "HTTPS_PROXY");
  if (env.https_.empty()) env.https_ = all;
  env.no_proxy_ = first_set(lookup, "no_proxy", "NO_PROXY");
  return env;
}

// Schemes are matched without regard to case. Any other scheme gets a reference to a static empty
// string, so the returned reference stays valid for every URL.
const std::string& ProxyEnvironment::proxy_for(std::string_view url) const {
  static const std::string none;
  if (text::starts_with_ignoring_ascii_case(url, "https://")) return https_;
  if (text::starts_with_ignoring_ascii_case(url, "http://")) return http_;
  return none;
}

}  // namespace quorvane::http
