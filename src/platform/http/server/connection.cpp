#include "platform/http/server/connection.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include <algorithm>
#include <string>
#include <string_view>

#include "platform/http/limits.hpp"
#include "platform/http/server/http1_session.hpp"
#include "platform/http/server/http2_session.hpp"

namespace quorvane::http {

namespace asio = boost::asio;

namespace {
constexpr std::string_view kHttp2Preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

std::string_view view(const boost::beast::flat_buffer& buffer) {
  auto data = buffer.data();
  return {static_cast<const char*>(data.data()), data.size()};
}
}  // namespace

asio::awaitable<void> serve_connection(asio::ip::tcp::socket socket,
                                       std::shared_ptr<const Handler> handler) {
  // Reads are done once the socket is readable, so that a connection waiting for its client holds
  // no read buffer; they must then never block.
  boost::system::error_code error;
  socket.non_blocking(true, error);
  if (error) co_return;
  boost::beast::flat_buffer buffer;
  // Read until the bytes either are the whole preface or stop matching it; an HTTP/1.1 request
  // line differs from it by its second byte at the latest.
  for (;;) {
    std::string_view seen = view(buffer);
    std::size_t compared = std::min(seen.size(), kHttp2Preface.size());
    if (seen.substr(0, compared) != kHttp2Preface.substr(0, compared)) break;
    if (compared == kHttp2Preface.size()) {
      auto session = std::make_shared<Http2Session>(std::move(socket), std::move(handler));
      // The session takes a copy of these few bytes, so the buffer is not kept for its life.
      std::string received(seen);
      buffer.clear();
      buffer.shrink_to_fit();
      co_await session->run(std::move(received));
      co_return;
    }
    auto [ec] = co_await socket.async_wait(asio::ip::tcp::socket::wait_read, asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    const std::size_t n = socket.read_some(buffer.prepare(limits::kFirstReadSize), error);
    if (error && error != asio::error::would_block) co_return;
    buffer.commit(n);
  }
  Http1Session session(std::move(socket), std::move(buffer), std::move(handler));
  co_await session.run();
}

}  // namespace quorvane::http
