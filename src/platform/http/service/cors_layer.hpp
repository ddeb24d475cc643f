#pragma once
// Cross-origin access for a handler: any origin, any request header, methods GET, POST and
// OPTIONS, no credentials, no exposed headers, no preflight cache time. Every OPTIONS request is
// a preflight and is answered here (200, empty body) without reaching the inner handler; every
// other reply gets the allowed origin and `vary`, added after any `vary` of the handler's own.

#include "platform/http/server/handler.hpp"

namespace quorvane::http {

class CorsLayer {
 public:
  Handler wrap(Handler inner) const;

  // The reply to a preflight request.
  static Response preflight_response();
  // Adds the headers every non-preflight reply carries.
  static void decorate(Response& response);
};

}  // namespace quorvane::http
