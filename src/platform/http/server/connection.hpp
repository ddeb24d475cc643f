#pragma once
// Serves one accepted connection: reads its first bytes, and hands the socket with those bytes to
// the HTTP/2 session when they are the HTTP/2 connection preface, else to the HTTP/1.1 session.
// A connection that fails is dropped quietly.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <memory>

#include "platform/http/server/handler.hpp"

namespace quorvane::http {

// The socket's executor must be a strand of its own: everything of the connection runs on it.
boost::asio::awaitable<void> serve_connection(boost::asio::ip::tcp::socket socket,
                                              std::shared_ptr<const Handler> handler);

}  // namespace quorvane::http
