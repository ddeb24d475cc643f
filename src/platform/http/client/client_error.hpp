#pragma once
// A failed outgoing call: what went wrong (its kind and whether a time limit ran out), the URL,
// and the transport's own texts as causes. Connection failures (refused, unresolvable host, TLS
// handshake, a connect that timed out) are told apart from timeouts of an established exchange
// and from failures while reading the body.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/http/http_failure.hpp"

namespace quorvane::http {

class ClientError final : public HttpFailure {
 public:
  enum class Kind {
    Build,        // the client or the request could not be made (bad URL, bad header, no resources)
    Connect,      // no connection to the peer or the proxy
    Request,      // connected, but no response head arrived
    RequestBody,  // sending the request body failed
    Redirect,     // too many redirects
    Body,         // the head arrived, reading the body failed
    Decode,       // the body could not be decoded
    Cancelled,    // the caller gave up on the call
  };

  ClientError(Kind kind, bool timeout, std::optional<std::string> url, std::vector<std::string> causes);

  static ClientError build(std::optional<std::string> url, std::string cause) {
    return ClientError(Kind::Build, false, std::move(url), {std::move(cause)});
  }
  // A reply body longer than the caller holds whole: a body that cannot be read.
  static ClientError reply_too_long(std::string url, std::size_t limit);
  // For callers that read a body into a record and want the client's wording for a body that
  // does not decode.
  static ClientError decoding(std::string url, std::string cause) {
    return ClientError(Kind::Decode, false, std::move(url), {std::move(cause)});
  }

  Kind kind() const { return kind_; }
  const std::optional<std::string>& url() const { return url_; }
  // The failure came after the head: the response began but its body could not be read.
  bool is_body() const { return kind_ == Kind::Body || kind_ == Kind::Decode; }
  // The caller left: nothing went wrong with the peer, and nothing is to be reported.
  bool is_cancelled() const { return kind_ == Kind::Cancelled; }

  std::string display() const override;
  std::vector<std::string> causes() const override { return causes_; }
  std::string debug() const override;
  bool is_connect() const override { return kind_ == Kind::Connect; }
  bool is_timeout() const override { return timeout_; }
  bool is_request_body() const override { return kind_ == Kind::RequestBody; }
  bool is_decode() const override { return kind_ == Kind::Decode; }

 private:
  Kind kind_;
  bool timeout_;
  std::optional<std::string> url_;
  std::vector<std::string> causes_;
};

}  // namespace quorvane::http
