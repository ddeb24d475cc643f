#pragma once
// A media type as a `content-type` value names it (RFC 9110 section 8.3.1):
//   type "/" subtype *( OWS ";" OWS [ name "=" ( token / quoted-string ) ] )
// with the subtype's structured suffix after its last "+" (RFC 6838). Parameters are checked for
// their syntax and not kept. The value is taken as the field value, already without leading and
// trailing white space: white space before the type or after the last parameter is refused.

#include <optional>
#include <string_view>

namespace quorvane::http {

struct MediaType {
  // Views into the parsed text, in their original letter case.
  std::string_view type;
  std::string_view subtype;  // the whole subtype token, suffix included
  std::optional<std::string_view> suffix;  // after the last "+", when a name comes before it

  static std::optional<MediaType> parse(std::string_view text);
};

}  // namespace quorvane::http
