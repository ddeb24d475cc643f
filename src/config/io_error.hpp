#pragma once
// The failure of reading the configuration file: an operating-system error (errno with its kind
// and message) or one of our own (the UTF-8 check), each with a display text and a debug form.

#include <string>
#include <system_error>
#include <utility>

namespace quorvane {

class IoError {
 public:
  // From an errno value: kind from the code, message from strerror.
  static IoError from_os(int code);
  // An error code: from_os for an operating-system one, else a failure of kind "Other".
  static IoError from_error_code(const std::error_code& error);
  // A failure of our own with a kind such as "InvalidData".
  static IoError custom(std::string kind, std::string message);
  // The UTF-8 check of the file's bytes.
  static IoError invalid_utf8();

  int os_code() const { return code_; }  // 0 for a failure of our own
  const std::string& kind() const { return kind_; }
  const std::string& message() const { return message_; }

  // "No such file or directory (os error 2)", or the message of a failure of our own.
  std::string display() const;
  // Os { code: 2, kind: NotFound, message: "No such file or directory" }, or
  // Custom { kind: InvalidData, error: "stream did not contain valid UTF-8" }.
  std::string debug() const;

  bool operator==(const IoError&) const = default;

 private:
  IoError(int code, std::string kind, std::string message)
      : code_(code), kind_(std::move(kind)), message_(std::move(message)) {}

  int code_;
  std::string kind_;
  std::string message_;
};

}  // namespace quorvane
