/*
 * Builds IoError values from errno codes or std::error_code values and renders them as text. Each
 * code is mapped to a fixed kind name, and the message comes from the generic category. Throughout
 * the class, a code of 0 marks a failure of our own: display then shows only the bare message, and
 * debug uses the Custom form.
 */
#include "config/io_error.hpp"

#include <fmt/format.h>

#include <cerrno>

#include "platform/text/debug_quote.hpp"

namespace quorvane {
namespace {

// EACCES and EPERM share one kind, and any code not listed here, 0 included, gives
// "Uncategorized".
std::string kind_of(int code) {
  switch (code) {
    case ENOENT: return "NotFound";
    case EACCES:
    case EPERM: return "PermissionDenied";
    case EISDIR: return "IsADirectory";
    case ENOTDIR: return "NotADirectory";
    case EINTR: return "Interrupted";
    case EINVAL: return "InvalidInput";
    case ENOMEM: return "OutOfMemory";
    case EAGAIN: return "WouldBlock";
    case ELOOP: return "FilesystemLoop";
    case ENAMETOOLONG: return "InvalidFilename";
    case EFBIG: return "FileTooLarge";
    // What binding the listener can meet.
    case EADDRINUSE: return "AddrInUse";
    case EADDRNOTAVAIL: return "AddrNotAvailable";
    default: return "Uncategorized";
  }
}

}  // namespace

IoError IoError::from_os(int code) {
  // The message is taken from the generic category even when the code arrived through
  // from_error_code from the system category.
  return IoError(code, kind_of(code), std::error_code(code, std::generic_category()).message());
}

IoError IoError::from_error_code(const std::error_code& error) {
  // A code from any category other than these two keeps only its message and ends with os_code 0.
  if (error.category() == std::system_category() || error.category() == std::generic_category())
    return from_os(error.value());
  return custom("Other", error.message());
}

IoError IoError::custom(std::string kind, std::string message) {
  return IoError(0, std::move(kind), std::move(message));
}

IoError IoError::invalid_utf8() { return custom("InvalidData", "stream did not contain valid UTF-8"); }

std::string IoError::display() const {
  if (code_ == 0) return message_;
  return fmt::format("{} (os error {})", message_, code_);
}

std::string IoError::debug() const {
  // The doubled braces print literal braces in fmt; only the message is quoted, so the kind
  // appears bare.
  if (code_ == 0) return fmt::format("Custom {{ kind: {}, error: {} }}", kind_, text::debug_quote(message_));
  return fmt::format("Os {{ code: {}, kind: {}, message: {} }}", code_, kind_, text::debug_quote(message_));
}

}  // namespace quorvane
