/*
 * Builds the three reply shapes, each from a default Response: only the status is set, plus a
 * content type and text for whole, or a body source for streamed.
 */
#include "platform/http/server/response.hpp"

namespace quorvane::http {

// The body stays the variant's first alternative, an empty string.
Response Response::empty(int status) {
  Response response;
  response.status = status;
  return response;
}

Response Response::whole(int status, std::string content_type, std::string body) {
  Response response;
  response.status = status;
  response.headers.add("content-type", std::move(content_type));
  response.body = std::move(body);
  return response;
}

Response Response::streamed(int status, std::unique_ptr<BodySource> source) {
  Response response;
  response.status = status;
  response.body = std::move(source);
  return response;
}

}  // namespace quorvane::http
