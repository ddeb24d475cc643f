#include "platform/text/unicode_case.hpp"

#include <unicode/ucasemap.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <memory>

#include "platform/text/ascii.hpp"

namespace quorvane::text {
namespace {

struct CaseMapCloser {
  void operator()(UCaseMap* map) const { ucasemap_close(map); }
};

// The root locale: no language-specific rules (Turkish dotless i and the like).
UCaseMap* root_case_map() {
  thread_local std::unique_ptr<UCaseMap, CaseMapCloser> map = [] {
    UErrorCode status = U_ZERO_ERROR;
    return std::unique_ptr<UCaseMap, CaseMapCloser>(ucasemap_open("", 0, &status));
  }();
  return map.get();
}

using MapFunction = int32_t (*)(const UCaseMap*, char*, int32_t, const char*, int32_t, UErrorCode*);

std::string map_case(std::string_view utf8, MapFunction fn) {
  if (utf8.empty()) return {};
  UCaseMap* map = root_case_map();
  std::string out(utf8.size() + utf8.size() / 2 + 8, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = fn(map, out.data(), static_cast<int32_t>(out.size()), utf8.data(),
                        static_cast<int32_t>(utf8.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(length), '\0');
      continue;
    }
    if (U_FAILURE(status)) return std::string(utf8);
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  return std::string(utf8);
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

constexpr char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

// ASCII text, which most prompts are, maps byte by byte to what the full mapping gives it: no
// ASCII letter has a context rule or a mapping past one byte.
std::string to_lower(std::string_view utf8) {
  if (is_ascii(utf8)) return ascii_lowered(utf8);
  return map_case(utf8, &ucasemap_utf8ToLower);
}

std::string to_upper(std::string_view utf8) {
  if (is_ascii(utf8)) {
    std::string upper(utf8);
    for (char& c : upper) c = ascii_upper(c);
    return upper;
  }
  return map_case(utf8, &ucasemap_utf8ToUpper);
}

}  // namespace quorvane::text
