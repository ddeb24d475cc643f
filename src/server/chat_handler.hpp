#pragma once
// The chat-completions route: reads the body, counts the request, and sends it down one of the
// roads (fast local, bypass, streamed, pipeline), turning every failure into its error reply.

#include <boost/asio/awaitable.hpp>

#include "platform/http/server/request.hpp"
#include "platform/http/server/response.hpp"
#include "server/app_state.hpp"

namespace quorvane {

boost::asio::awaitable<http::Response> chat_completions_handler(const AppState& state, http::Request& request);

}  // namespace quorvane
