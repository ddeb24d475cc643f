/*
 * The number is appended only for the system category, whose values are the operating system's
 * error numbers.
 */
#include "platform/error_code_text.hpp"

#include <fmt/format.h>

namespace quorvane {

std::string error_code_display(const boost::system::error_code& ec) {
  if (ec.category() == boost::system::system_category())
    return fmt::format("{} (os error {})", ec.message(), ec.value());
  return ec.message();
}

}  // namespace quorvane
