/*
 * Runs a loopback HTTP/1.1 server on a background thread; the test sets how it answers and reads
 * back what it received. The constructor binds a free port, spawns an accept coroutine on a
 * private io_context, and starts one thread to run that context. Each accepted connection gets its
 * own serve coroutine on that same thread. A serve coroutine records each request and picks its
 * reply under the mutex the test-thread accessors also take, then writes either a whole body or a
 * chunked stream. The condition variable is notified for each recorded request and each abandoned
 * stream, and the wait_for methods block on it.
 */
#include "stand_in_peers.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <cctype>
#include <optional>

namespace quorvane::e2e {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

// Shared by the server thread and the test thread: the mutex guards reply, stream_reply, received
// and abandoned, and changed is notified whenever received or abandoned grows.
struct StandInPeer::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::thread thread;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  PeerReply reply;
  std::optional<PeerReply> stream_reply;
  std::vector<ReceivedRequest> received;
  std::size_t abandoned = 0;

  // A zero or negative delay returns without a timer; the timer's error code is ignored, so a
  // cancelled wait just ends the pause early.
  asio::awaitable<void> pause(std::chrono::milliseconds delay) {
    if (delay.count() <= 0) co_return;
    asio::steady_timer timer(io, delay);
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }

  // Called only on the chunked path: after a failed head or chunk write, or when a hang ends.
  void note_abandoned() {
    std::lock_guard lock(mutex);
    ++abandoned;
    changed.notify_all();
  }

  asio::awaitable<void> serve(tcp::socket socket) {
    beast::flat_buffer buffer;
    boost::system::error_code ec;
    for (;;) {
      http::request_parser<http::string_body> parser;
      // A body above 64 MiB makes the read fail, which ends the connection in the same way as any
      // other read error, including the client closing.
      parser.body_limit(64 * 1024 * 1024);
      co_await http::async_read(socket, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      auto& request = parser.get();
      // The body is copied out here, so request is still usable further down for its keep-alive
      // flag.
      ReceivedRequest record{std::string(request.method_string()), std::string(request.target()), {}, request.body()};
      for (const auto& field : request) {
        std::string name(field.name_string());
        // Names are lower-cased byte by byte, and emplace keeps the first value, so two x-a lines
        // record only the first one's value.
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        record.headers.emplace(name, std::string(field.value()));
      }
      PeerReply answer;
      {
        std::lock_guard lock(mutex);
        // Streaming is detected only by the exact text "stream":true with no space, so a body with
        // "stream": true gets the plain reply.
        const bool streamed = record.body.find("\"stream\":true") != std::string::npos;
        received.push_back(std::move(record));
        // The reply is copied while the lock is held, so set_reply or set_stream_reply during a
        // response only affects later requests.
        answer = streamed && stream_reply ? *stream_reply : reply;
        changed.notify_all();
      }
      co_await pause(answer.delay_before_headers);

      if (answer.chunks.empty()) {
        // 11 means HTTP/1.1; prepare_payload sets content-length from the body, and the connection
        // stays open only when the request asked for keep-alive.
        http::response<http::string_body> response{static_cast<http::status>(answer.status), 11};
        for (const auto& [name, value] : answer.headers) response.set(name, value);
        response.body() = answer.body;
        response.keep_alive(request.keep_alive());
        response.prepare_payload();
        co_await http::async_write(socket, response, asio::redirect_error(asio::use_awaitable, ec));
        if (ec || !request.keep_alive()) co_return;
        continue;
      }

      http::response<http::empty_body> head{static_cast<http::status>(answer.status), 11};
      for (const auto& [name, value] : answer.headers) head.set(name, value);
      head.chunked(true);
      http::response_serializer<http::empty_body> serializer{head};
      co_await http::async_write_header(socket, serializer, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return note_abandoned();
      // The chunks are sent at least once; with repeat_chunks set, this loop ends only through a
      // failed write, which counts the stream as abandoned.
      do {
        for (const auto& chunk : answer.chunks) {
          co_await pause(answer.chunk_delay);
          co_await asio::async_write(socket, http::make_chunk(asio::buffer(chunk)),
                                     asio::redirect_error(asio::use_awaitable, ec));
          if (ec) co_return note_abandoned();
        }
      } while (answer.repeat_chunks);
      // Ends the connection without the terminating chunk; this is not counted as abandoned.
      if (answer.cut_after_chunks) {
        socket.shutdown(tcp::socket::shutdown_both, ec);
        socket.close(ec);
        co_return;
      }
      if (answer.hang_after_chunks) {
        // Silent until the reader gives up; a read then sees the close.
        char byte;
        // Completes when the client closes or sends anything, and either case counts as abandoned.
        co_await socket.async_read_some(asio::buffer(&byte, 1), asio::redirect_error(asio::use_awaitable, ec));
        co_return note_abandoned();
      }
      // After the last chunk, the loop goes on to read the next request on the same connection.
      co_await asio::async_write(socket, http::make_chunk_last(), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return note_abandoned();
    }
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      boost::system::error_code ec;
      tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      // All connections run on the one io thread, so serve coroutines interleave but never run in
      // parallel; the mutex only guards against the test thread.
      asio::co_spawn(io, serve(std::move(socket)), asio::detached);
    }
  }
};

// The thread lambda holds its own shared_ptr to Impl, so Impl stays alive until the thread ends.
StandInPeer::StandInPeer() : impl_(std::make_shared<Impl>()) {
  // Port 0 lets the system choose a free loopback port, which is read back into port_ after
  // listen.
  tcp::endpoint endpoint(asio::ip::address_v4::loopback(), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  port_ = impl_->acceptor.local_endpoint().port();
  // The accept coroutine is spawned before the thread starts, so io.run has work and does not
  // return at once.
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([impl = impl_] { impl->io.run(); });
}

StandInPeer::~StandInPeer() {
  // stop makes run return on the server thread without resuming any suspended coroutine, and join
  // waits for that before the object goes away.
  impl_->io.stop();
  impl_->thread.join();
}

std::string StandInPeer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void StandInPeer::set_reply(PeerReply reply) {
  std::lock_guard lock(impl_->mutex);
  impl_->reply = std::move(reply);
}

void StandInPeer::set_stream_reply(PeerReply reply) {
  std::lock_guard lock(impl_->mutex);
  impl_->stream_reply = std::move(reply);
}

// Returns a copy taken under the lock.
std::vector<ReceivedRequest> StandInPeer::received() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->received;
}

bool StandInPeer::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  // The predicate is checked first, so a count that has already been reached, or a count of 0,
  // returns true at once; otherwise each notify_all from serve rechecks it.
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->received.size() >= count; });
}

std::size_t StandInPeer::abandoned_streams() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->abandoned;
}

bool StandInPeer::wait_for_abandoned(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  // Woken by note_abandoned's notify_all; otherwise it behaves like wait_for_requests.
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->abandoned >= count; });
}

}  // namespace quorvane::e2e
