#include "platform/http/server/listener.hpp"

#include "platform/error_code_text.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <exception>
#include <new>
#include <optional>
#include <utility>

#include "platform/http/server/connection.hpp"
#include "platform/log/log.hpp"
#include "platform/runtime/idle_trim.hpp"

namespace quorvane::http {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {
constexpr std::string_view kLogTarget = "quorvane::server";
constexpr auto kAcceptRetryDelay = std::chrono::seconds(1);

// Failures that concern one client that gave up, not the listener.
bool is_connection_error(const boost::system::error_code& ec) {
  return ec == asio::error::connection_refused || ec == asio::error::connection_aborted ||
         ec == asio::error::connection_reset;
}

using AcceptOutcome = std::pair<boost::system::error_code, std::optional<tcp::socket>>;

}  // namespace

struct Listener::State {
  State(asio::io_context& ctx, Runtime* runtime)
      : context(ctx), runtime(runtime), strand(asio::make_strand(ctx)), acceptor(strand) {}

  asio::io_context& connection_loop() const { return runtime ? runtime->next_loop() : context; }

  asio::io_context& context;
  Runtime* const runtime;  // null: connections stay on `context`
  asio::strand<asio::io_context::executor_type> strand;
  tcp::acceptor acceptor;
};

namespace {

std::expected<void, std::error_code> open_and_listen(tcp::acceptor& acceptor, const tcp::endpoint& endpoint) {
  boost::system::error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected(std::error_code(ec));
  return {};
}

// A failure to get memory for the accept counts as a failed accept.
asio::awaitable<AcceptOutcome> accept_one(tcp::acceptor& acceptor, asio::io_context& loop) {
  try {
    auto [ec, socket] = co_await acceptor.async_accept(asio::make_strand(loop), asio::as_tuple(asio::use_awaitable));
    if (ec) co_return AcceptOutcome{ec, std::nullopt};
    co_return AcceptOutcome{ec, std::move(socket)};
  } catch (const boost::system::system_error& e) {
    co_return AcceptOutcome{e.code(), std::nullopt};
  } catch (const std::bad_alloc&) {
    co_return AcceptOutcome{asio::error::no_memory, std::nullopt};
  }
}

// Without memory for its task the connection is dropped (the socket closes on the way out), as
// if the accept had failed.
boost::system::error_code start_connection(tcp::socket socket, const std::shared_ptr<const Handler>& handler) {
  // Replies go out in small writes (a stream's events, chunk terminators, HTTP/2 frames); with
  // Nagle's algorithm each could wait for the client's delayed acknowledgement of the one before.
  // A socket that refuses the option is served as it is.
  boost::system::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  try {
    auto executor = socket.get_executor();
    // What the connection held is free once it ends; its loop gives it back after going quiet.
    asio::co_spawn(executor, serve_connection(std::move(socket), handler),
                   [](const std::exception_ptr&) { loops::note_activity(); });
    return {};
  } catch (const std::bad_alloc&) {
    return asio::error::no_memory;
  }
}

}  // namespace

std::expected<Listener, std::error_code> Listener::bind(asio::io_context& context,
                                                        const tcp::endpoint& endpoint) {
  auto state = std::make_shared<State>(context, nullptr);
  if (auto opened = open_and_listen(state->acceptor, endpoint); !opened) return std::unexpected(opened.error());
  return Listener(std::move(state));
}

std::expected<Listener, std::error_code> Listener::bind(Runtime& runtime, const tcp::endpoint& endpoint) {
  auto state = std::make_shared<State>(runtime.context(), &runtime);
  if (auto opened = open_and_listen(state->acceptor, endpoint); !opened) return std::unexpected(opened.error());
  return Listener(std::move(state));
}

tcp::endpoint Listener::local_endpoint() const {
  boost::system::error_code ec;
  return state_->acceptor.local_endpoint(ec);
}

void Listener::close() {
  asio::dispatch(state_->strand, [state = state_] {
    boost::system::error_code ignored;
    state->acceptor.close(ignored);
  });
}

asio::awaitable<void> Listener::serve(Handler handler) {
  auto shared_handler = std::make_shared<const Handler>(std::move(handler));
  // The acceptor is only touched on its strand, which close() also uses.
  co_await asio::co_spawn(state_->strand, accept_loop(state_, std::move(shared_handler)),
                          asio::use_awaitable);
}

asio::awaitable<void> Listener::accept_loop(std::shared_ptr<State> state,
                                            std::shared_ptr<const Handler> handler) {
  asio::steady_timer retry_timer(state->strand);
  for (;;) {
    auto [ec, socket] = co_await accept_one(state->acceptor, state->connection_loop());
    if (!state->acceptor.is_open() || ec == asio::error::operation_aborted) co_return;
    if (!ec) ec = start_connection(std::move(*socket), handler);
    if (!ec || is_connection_error(ec)) continue;
    // Out of descriptors or memory: the pending connections wait in the backlog meanwhile.
    log::error(kLogTarget, "accept error: {}", error_code_display(ec));
    retry_timer.expires_after(kAcceptRetryDelay);
    co_await retry_timer.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

}  // namespace quorvane::http
