#pragma once
// A media type as a `content-type` value names it: type "/" subtype, an optional structured
// suffix after the subtype's last "+", and parameters, which are checked for their syntax and not
// kept. The grammar is the strict one of HTTP tokens: no blank before a parameter's ";", a single
// optional blank after it, and nothing after the last parameter.

#include <optional>
#include <string_view>

namespace quorvane::http {

struct MediaType {
  // Views into the parsed text, in their original letter case.
  std::string_view type;
  std::string_view subtype;  // without the suffix
  std::optional<std::string_view> suffix;

  static std::optional<MediaType> parse(std::string_view text);
};

}  // namespace quorvane::http
