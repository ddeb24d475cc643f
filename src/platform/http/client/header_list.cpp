/*
 * Compares header names and looks a header up by name, treating ASCII letters as equal regardless
 * of case and leaving all other bytes as they are.
 */
#include "platform/http/client/header_list.hpp"

namespace quorvane::http {

bool header_name_equals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto x = a[i], y = b[i];
    // Only 'A' to 'Z' are folded, so bytes outside ASCII are compared exactly; "Content-Type"
    // equals "content-type", and lengths are checked first so no fold runs for names of different
    // size.
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::optional<std::string_view> find_header(const HeaderList& headers, std::string_view name) {
  // The list is scanned in order, so the earliest match wins when a name repeats.
  for (const auto& header : headers)
    if (header_name_equals(header.name, name)) return std::string_view(header.value);
  return std::nullopt;
}

}  // namespace quorvane::http
