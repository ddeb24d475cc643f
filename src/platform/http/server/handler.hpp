#pragma once
// What serves a request. A handler runs as a coroutine on its connection's executor; the request
// stays valid until the handler's coroutine ends.

#include <boost/asio/awaitable.hpp>

#include <functional>

#include "platform/http/server/request.hpp"
#include "platform/http/server/response.hpp"

namespace quorvane::http {

using Handler = std::function<boost::asio::awaitable<Response>(Request&)>;

}  // namespace quorvane::http
