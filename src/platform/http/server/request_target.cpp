#include "platform/http/server/request_target.hpp"

#include <optional>

#include "platform/http/header_list.hpp"

namespace quorvane::http {

namespace {
// What follows "scheme://" in an http or https target, or nothing for any other target.
std::optional<std::string_view> after_scheme(std::string_view target) {
  const auto colon = target.find("://");
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view scheme = target.substr(0, colon);
  if (!equals_ignoring_ascii_case(scheme, "http") && !equals_ignoring_ascii_case(scheme, "https"))
    return std::nullopt;
  return target.substr(colon + 3);
}
}  // namespace

std::string origin_form(std::string_view target) {
  const auto rest = after_scheme(target);
  if (!rest) return std::string(target);
  const auto authority_end = rest->find_first_of("/?");
  const std::string_view authority = rest->substr(0, authority_end);
  // An http URI must name a host, and user information in it is an error; a fragment never
  // belongs to a request target.
  if (authority.empty() || authority.front() == ':' ||
      authority.find_first_of("@#") != std::string_view::npos)
    return std::string(target);
  if (authority_end == std::string_view::npos) return "/";
  const std::string_view path_and_query = rest->substr(authority_end);
  std::string origin;
  if (path_and_query.front() == '?') origin.push_back('/');
  origin.append(path_and_query);
  return origin;
}

}  // namespace quorvane::http
