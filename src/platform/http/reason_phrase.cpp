/*
 * Maps a status code to Beast's reason phrase, and builds status line text from it, substituting a
 * placeholder when Beast has no phrase.
 */
#include "platform/http/reason_phrase.hpp"

#include <boost/beast/http/status.hpp>

#include <fmt/format.h>

namespace quorvane::http {

std::string_view reason_phrase(int status) {
  namespace bhttp = boost::beast::http;
  const auto known = bhttp::int_to_status(static_cast<unsigned>(status));
  // Codes outside Beast's table, including negative ones, come back as unknown and give an empty
  // phrase.
  if (known == bhttp::status::unknown) return {};
  const auto phrase = bhttp::obsolete_reason(known);
  return {phrase.data(), phrase.size()};
}

std::string status_with_reason(int status) {
  const std::string_view phrase = reason_phrase(status);
  return fmt::format("{} {}", status, phrase.empty() ? std::string_view("<unknown status code>") : phrase);
}

}  // namespace quorvane::http
