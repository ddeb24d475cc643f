/*
 * Gives the HTTP date for the current second and formats it only when the second changes. Each
 * thread keeps its own cached second, buffer and length, so calls need no lock and the returned
 * view points into the calling thread's buffer.
 */
#include "platform/http/server/http_date.hpp"

#include <fmt/format.h>

#include <ctime>

namespace quorvane::http {

std::string_view current_http_date() {
  // Written by hand rather than with strftime so that no locale can change the names.
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  thread_local std::time_t cached_second = -1;
  thread_local char text[32];
  thread_local std::size_t length = 0;
  std::time_t now = std::time(nullptr);
  if (now != cached_second) {
    std::tm utc{};
    gmtime_r(&now, &utc);
    // format_to_n writes at most the 32 bytes of the buffer and reports the length; the fixed
    // form, for example "Sun, 06 Nov 1994 08:49:37 GMT", is 29 characters.
    auto end = fmt::format_to_n(text, sizeof text, "{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT",
                                kDays[utc.tm_wday], utc.tm_mday, kMonths[utc.tm_mon],
                                utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
    length = end.size;
    cached_second = now;
  }
  return {text, length};
}

}  // namespace quorvane::http
