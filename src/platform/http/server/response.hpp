#pragma once
// One reply as a handler gives it, whichever protocol carries it: a status, headers and a body
// that is either whole or pulled from a body source while it is sent. The connection adds the
// framing itself (content-length, chunked encoding, DATA frames); framing headers set here are
// not sent.

#include <memory>
#include <string>
#include <variant>

#include "platform/http/body_source.hpp"
#include "platform/http/header_list.hpp"

namespace quorvane::http {

struct Response {
  int status = 200;
  HeaderList headers;
  std::variant<std::string, std::unique_ptr<BodySource>> body;

  // A reply with no body at all.
  static Response empty(int status);
  // A whole body with its content type.
  static Response whole(int status, std::string content_type, std::string body);
  // A body pulled from `source` as the client reads it.
  static Response streamed(int status, std::unique_ptr<BodySource> source);
};

}  // namespace quorvane::http
