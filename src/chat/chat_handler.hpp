#pragma once
// The chat-completions route. The body intake comes first (a rejected body is answered in plain
// text and never counted); then the request is counted, logged and sent down exactly one road:
// bypass passthrough, streamed, local model server by name, local model server by fast routing,
// or the pipeline. A road's error becomes its JSON error reply.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

#include "platform/http/header_list.hpp"
#include "platform/http/server/request.hpp"
#include "platform/http/server/response.hpp"
#include "chat/chat_context.hpp"
#include "types/chat_request.hpp"

namespace quorvane {

// The route's handler: intake, then route_chat_request. The context is taken by value (it only
// refers to the server's state), so a handler that starts later holds no reference to a temporary.
boost::asio::awaitable<http::Response> chat_completions_handler(ChatContext context, http::Request& request);

// A request that passed intake, with the headers it came with.
boost::asio::awaitable<http::Response> route_chat_request(ChatContext context, const http::HeaderList& headers,
                                                          ChatCompletionRequest request);

// The client's `authorization` (its first value) when every byte is visible ASCII, a blank or a
// tab; an empty value counts. Anything else is treated as absent.
std::optional<std::string> authorization_value(const http::HeaderList& headers);

// Whether `x-quorvane-bypass` (its first value) is exactly "true" in any letter case.
bool bypass_requested(const http::HeaderList& headers);

}  // namespace quorvane
