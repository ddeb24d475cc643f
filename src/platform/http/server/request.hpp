#pragma once
// One request as a handler sees it, whichever protocol carried it: method, target, headers and a
// body to pull. Header names arrive in lower case (HTTP/2 demands it, HTTP/1.1 names are folded
// on arrival), so handlers may compare them directly; lookups ignore case anyway.

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>
#include <string_view>

#include "platform/http/header_list.hpp"
#include "platform/http/server/request_body.hpp"

namespace quorvane::http {

class Request {
 public:
  // A null body is an empty one.
  Request(std::string method, std::string target, HeaderList headers,
          std::unique_ptr<RequestBody> body = nullptr);

  const std::string& method() const { return method_; }
  // The request target: path and query (an HTTP/1.1 absolute-form target comes as its path and query).
  const std::string& target() const { return target_; }
  // The target up to its query.
  std::string_view path() const;
  const HeaderList& headers() const { return headers_; }

  // The next body chunk. After the end or an error, keeps answering the same.
  boost::asio::awaitable<RequestBodyPiece> read_body_chunk();

 private:
  std::string method_;
  std::string target_;
  HeaderList headers_;
  std::unique_ptr<RequestBody> body_;
  // Set once the body ended or failed, so the reader is never pulled again.
  std::optional<RequestBodyPiece> final_;
};

}  // namespace quorvane::http
