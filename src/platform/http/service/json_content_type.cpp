/*
 * Decides whether a content-type value names JSON. It refuses non-printable bytes, parses the rest
 * with `MediaType::parse` and compares the type, subtype and suffix without regard to letter case.
 */
#include "platform/http/service/json_content_type.hpp"

#include "platform/http/service/media_type.hpp"

namespace quorvane::http {

namespace {
bool is_visible_ascii(std::string_view value) {
  for (char c : value) {
    auto byte = static_cast<unsigned char>(c);
    // Tab is the only control byte let through, and every byte from 0x7f up, non-ASCII included,
    // fails.
    if (byte != '\t' && (byte < 0x20 || byte > 0x7e)) return false;
  }
  return true;
}
}  // namespace

bool is_json_content_type(std::string_view value) {
  if (!is_visible_ascii(value)) return false;
  auto media = MediaType::parse(value);
  if (!media || !equals_ignoring_ascii_case(media->type, "application")) return false;
  return equals_ignoring_ascii_case(media->subtype, "json") ||
         (media->suffix && equals_ignoring_ascii_case(*media->suffix, "json"));
}

bool has_json_content_type(const HeaderList& headers) {
  auto value = headers.get("content-type");
  return value && is_json_content_type(*value);
}

}  // namespace quorvane::http
