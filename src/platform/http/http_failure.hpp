#pragma once
// What the error type needs to know of a failed outgoing HTTP call. The HTTP client's own error
// implements it; the error type only displays it and asks what kind of failure it was.

#include <string>
#include <vector>

namespace quorvane::http {

class HttpFailure {
 public:
  virtual ~HttpFailure() = default;
  // The client's own wording, with the URL where there is one.
  virtual std::string display() const = 0;
  // Display texts of the underlying causes, outermost first (not including display()).
  virtual std::vector<std::string> causes() const = 0;
  // A structured form for start-up failures and send-failure log lines.
  virtual std::string debug() const = 0;
  virtual bool is_connect() const = 0;
  virtual bool is_timeout() const = 0;
  virtual bool is_request_body() const = 0;
  virtual bool is_decode() const = 0;
};

}  // namespace quorvane::http
