/*
 * Gives ClientError its two texts. display is one sentence per kind naming the URL, and debug is a
 * structured dump of kind, timeout flag, URL and quoted causes. The constructor strips user
 * information from the URL once, so both texts and url() see it without credentials.
 */
#include "platform/http/client/client_error.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "platform/text/debug_quote.hpp"

namespace quorvane::http {

namespace {

// Credentials in a URL must not reach log lines.
std::string without_credentials(const std::string& url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string::npos) return url;
  const auto authority = scheme_end + 3;
  const auto authority_end = url.find_first_of("/?#", authority);
  const auto at = url.rfind('@', authority_end == std::string::npos ? url.size() : authority_end);
  if (at == std::string::npos || at < authority) return url;
  return url.substr(0, authority) + "***@" + url.substr(at + 1);
}

std::string_view kind_name(ClientError::Kind kind) {
  switch (kind) {
    case ClientError::Kind::Build: return "Build";
    case ClientError::Kind::Connect: return "Connect";
    case ClientError::Kind::Request: return "Request";
    case ClientError::Kind::RequestBody: return "RequestBody";
    case ClientError::Kind::Redirect: return "Redirect";
    case ClientError::Kind::Body: return "Body";
    case ClientError::Kind::Decode: return "Decode";
    case ClientError::Kind::Cancelled: return "Cancelled";
  }
  // Reached only by a value outside the enumerators, since the switch names every kind.
  return "Request";
}

}  // namespace

ClientError::ClientError(Kind kind, bool timeout, std::optional<std::string> url, std::vector<std::string> causes)
    : kind_(kind), timeout_(timeout), causes_(std::move(causes)) {
  if (url) url_ = without_credentials(*url);
}

ClientError ClientError::reply_too_long(std::string url, std::size_t limit) {
  return ClientError(Kind::Body, false, std::move(url),
                     {fmt::format("the response body is longer than the limit of {} bytes", limit)});
}

std::string ClientError::display() const {
  // Every kind but Build uses this in place of a missing URL, as in "could not connect to (no
  // URL)".
  const std::string url = url_ ? *url_ : std::string("(no URL)");
  switch (kind_) {
    case Kind::Build:
      // A build error with a URL leaves its causes out of the display text; debug() still lists
      // them.
      if (url_) return fmt::format("invalid request to {}", url);
      // Reported alone at start-up, so the cause goes with it.
      return causes_.empty() ? std::string("the HTTP client could not be built")
                             : fmt::format("the HTTP client could not be built: {}", fmt::join(causes_, "; "));
    case Kind::Connect:
      return timeout_ ? fmt::format("connecting to {} timed out", url) : fmt::format("could not connect to {}", url);
    case Kind::Request:
      return timeout_ ? fmt::format("request to {} timed out", url) : fmt::format("request to {} failed", url);
    case Kind::RequestBody: return fmt::format("sending the request body to {} failed", url);
    case Kind::Redirect: return fmt::format("too many redirects from {}", url);
    case Kind::Body:
      return timeout_ ? fmt::format("reading the response body from {} timed out", url)
                      : fmt::format("reading the response body from {} failed", url);
    case Kind::Decode: return fmt::format("could not decode the response body from {}", url);
    case Kind::Cancelled: return fmt::format("request to {} was cancelled", url);
  }
  // Like kind_name's fallback, reached only by an out-of-range kind.
  return "request failed";
}

std::string ClientError::debug() const {
  std::string causes;
  for (const auto& cause : causes_) {
    if (!causes.empty()) causes += ", ";
    // Causes are quoted one by one and separated by ", ", so an empty list gives "causes: []".
    causes += text::debug_quote(cause);
  }
  return fmt::format("ClientError {{ kind: {}, timeout: {}, url: {}, causes: [{}] }}", kind_name(kind_), timeout_,
                     url_ ? fmt::format("Some({})", text::debug_quote(*url_)) : std::string("None"), causes);
}

}  // namespace quorvane::http
