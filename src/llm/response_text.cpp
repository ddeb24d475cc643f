/*
 * Turns a peer's error body into UTF-8 text and formats status lines. decode_response_text picks a
 * charset from a byte-order mark or from the Content-Type charset parameter, and maps that label
 * to an ICU converter name. It opens the converter with a callback that writes U+FFFD for bad
 * input, then converts bytes to UTF-16 units and the units to UTF-8. A conversion that still fails
 * gives an empty string, not an error.
 */
#include "llm/response_text.hpp"

#include <fmt/format.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ustring.h>

#include <memory>
#include <optional>
#include <vector>

#include "platform/http/reason_phrase.hpp"
#include "platform/text/ascii.hpp"

namespace quorvane {
namespace {

// Only ASCII whitespace is trimmed, and an all-space string gives an empty view.
std::string_view trim_ascii(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n\f";
  const auto first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

// The charset parameter of a media type, lower-cased and unquoted.
std::optional<std::string> charset_of(std::string_view content_type) {
  // Parameters start after each semicolon and the media type itself is never read, so a bare
  // text/plain gives nullopt.
  std::size_t pos = content_type.find(';');
  while (pos != std::string_view::npos) {
    const std::size_t next = content_type.find(';', pos + 1);
    std::string_view param = content_type.substr(pos + 1, next == std::string_view::npos ? next : next - pos - 1);
    pos = next;
    const std::size_t eq = param.find('=');
    // The first charset parameter wins, matched case-insensitively with spaces ignored: for
    // text/html; Charset = "UTF-8" the result is utf-8.
    if (eq == std::string_view::npos || text::ascii_lowered(trim_ascii(param.substr(0, eq))) != "charset") continue;
    std::string_view value = trim_ascii(param.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return text::ascii_lowered(trim_ascii(value));
  }
  return std::nullopt;
}

// The converter for a label. Web usage treats the Latin-1 and ASCII labels as windows-1252 and
// bare "utf-16" as little-endian.
std::string converter_name(std::string_view label) {
  if (label == "utf-8" || label == "utf8" || label == "unicode-1-1-utf-8") return "UTF-8";
  if (label == "utf-16" || label == "utf-16le" || label == "unicode" || label == "ucs-2") return "UTF-16LE";
  if (label == "utf-16be") return "UTF-16BE";
  if (label == "iso-8859-1" || label == "latin1" || label == "l1" || label == "iso8859-1" || label == "us-ascii" ||
      label == "ascii" || label == "windows-1252" || label == "cp1252" || label == "x-cp1252" ||
      label == "cp819" || label == "ibm819" || label == "iso_8859-1")
    return "windows-1252";
  // Any other label goes to ICU as given; if ICU cannot open it, the caller falls back to UTF-8.
  return std::string(label);
}

struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

void replacement_callback(const void*, UConverterToUnicodeArgs* args, const char*, int32_t, UConverterCallbackReason reason,
                          UErrorCode* status) {
  // Only unassigned, illegal and irregular input gets a replacement; the later reasons carry no
  // bad bytes.
  if (reason > UCNV_IRREGULAR) return;  // reset, close, clone
  static const UChar kReplacement = 0xFFFD;
  *status = U_ZERO_ERROR;
  ucnv_cbToUWriteUChars(args, &kReplacement, 1, 0, status);
}

Converter open_converter(const std::string& name) {
  UErrorCode status = U_ZERO_ERROR;
  Converter converter(ucnv_open(name.c_str(), &status));
  if (U_FAILURE(status)) return nullptr;
  // Reset because ICU calls do nothing when handed a status that already fails.
  status = U_ZERO_ERROR;
  ucnv_setToUCallBack(converter.get(), &replacement_callback, nullptr, nullptr, nullptr, &status);
  return U_FAILURE(status) ? nullptr : std::move(converter);
}

std::string decode_with(UConverter* converter, std::string_view bytes) {
  if (bytes.empty()) return {};
  // One unit per input byte plus slack. When a converter needs more, ICU reports the full length
  // and the second attempt uses it.
  std::vector<UChar> units(bytes.size() + 16);
  for (int attempt = 0; attempt < 2; ++attempt) {
    ucnv_resetToUnicode(converter);
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = ucnv_toUChars(converter, units.data(), static_cast<int32_t>(units.size()), bytes.data(),
                                         static_cast<int32_t>(bytes.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      // The extra unit leaves room for the terminating zero that ICU writes when space allows.
      units.resize(static_cast<std::size_t>(length) + 1);
      continue;
    }
    if (U_FAILURE(status)) return {};
    // Three UTF-8 bytes per UTF-16 unit is the most any unit needs, because a surrogate pair is
    // two units for four bytes.
    std::string out(static_cast<std::size_t>(length) * 3, '\0');
    int32_t written = 0;
    int32_t substitutions = 0;
    status = U_ZERO_ERROR;
    u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &written, units.data(), length, 0xFFFD,
                       &substitutions, &status);
    if (U_FAILURE(status)) return {};
    out.resize(static_cast<std::size_t>(written));
    return out;
  }
  return {};
}

}  // namespace

std::string decode_response_text(std::string_view body, std::string_view content_type) {
  std::string name = "UTF-8";
  // The UTF-8 mark is dropped and keeps the UTF-8 default, and any mark beats the header's label.
  if (body.starts_with("\xEF\xBB\xBF")) {
    body.remove_prefix(3);
  } else if (body.starts_with("\xFF\xFE")) {
    body.remove_prefix(2);
    name = "UTF-16LE";
  } else if (body.starts_with("\xFE\xFF")) {
    body.remove_prefix(2);
    name = "UTF-16BE";
  } else if (auto label = charset_of(content_type)) {
    name = converter_name(*label);
  }
  Converter converter = open_converter(name);
  // An unopenable label falls back to UTF-8; the text is empty only if even that cannot open.
  if (!converter) converter = open_converter("UTF-8");
  if (!converter) return {};
  return decode_with(converter.get(), body);
}

std::string status_text(unsigned status) {
  // This line has always named three codes that Beast leaves unnamed, and left unnamed the three
  // that only Beast names.
  switch (status) {
    case 103: return "103 Early Hints";
    case 418: return "418 I'm a teapot";
    case 425: return "425 Too Early";
    case 444:
    case 499:
    // The number with a fixed marker, as in "499 <unknown status code>".
    case 599: return fmt::format("{} <unknown status code>", status);
    default: return http::status_with_reason(static_cast<int>(status));
  }
}

}  // namespace quorvane
