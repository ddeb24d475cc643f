#pragma once
// The TCP listener and its accept loop. Every accepted connection becomes a task of its own that
// speaks HTTP/1.1, or HTTP/2 when the client opens with the HTTP/2 preface. There is no limit on
// connections, requests or their duration, and TCP options are left as the system sets them.
// Bound to a runtime, the listener hands its connections to the runtime's loops in turn.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <expected>
#include <memory>
#include <system_error>

#include "platform/http/server/handler.hpp"
#include "platform/runtime/runtime.hpp"

namespace quorvane::http {

class Listener {
 public:
  // Binds and listens; port 0 picks a free port (see local_endpoint).
  static std::expected<Listener, std::error_code> bind(boost::asio::io_context& context,
                                                       const boost::asio::ip::tcp::endpoint& endpoint);
  static std::expected<Listener, std::error_code> bind(Runtime& runtime,
                                                       const boost::asio::ip::tcp::endpoint& endpoint);

  boost::asio::ip::tcp::endpoint local_endpoint() const;

  // Accepts until close(). A refused, aborted or reset accept is skipped; any other failed accept
  // is logged and accepting resumes after a second. The listener object may be destroyed while
  // this runs: the loop keeps what it needs.
  boost::asio::awaitable<void> serve(Handler handler);

  // Stops accepting; connections already accepted go on. Safe from any thread.
  void close();

 private:
  struct State;
  static boost::asio::awaitable<void> accept_loop(std::shared_ptr<State> state,
                                                  std::shared_ptr<const Handler> handler);
  explicit Listener(std::shared_ptr<State> state) : state_(std::move(state)) {}

  std::shared_ptr<State> state_;
};

}  // namespace quorvane::http
