#pragma once
// One HTTP/1.1 connection: requests read one after another (keep-alive and pipelining), each
// served by the handler and its reply written before the next request is read. A streamed reply
// is sent chunked (or, to an HTTP/1.0 client, until the connection closes); a body source that
// fails cuts the connection without the final chunk. A client that hangs up while its request is
// being served has the handler cancelled, and gets nothing more. A request head past its limit, or
// one whose body length cannot be known, is answered with an error and ends the connection. What
// it does not do: time limits, upgrades.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>

#include <memory>
#include <optional>

#include "platform/http/server/handler.hpp"
#include "platform/http/server/head_refusal.hpp"
#include "platform/http/server/notifier.hpp"

namespace quorvane::http {

class Http1Session {
 public:
  // `buffer` holds bytes already read from the socket.
  Http1Session(boost::asio::ip::tcp::socket socket, boost::beast::flat_buffer buffer,
               std::shared_ptr<const Handler> handler);

  // Serves until the client closes, a request asks to close, or the connection fails.
  boost::asio::awaitable<void> run();

 private:
  class Body;
  using Parser = RequestHeadParser;

  // False when the connection is to be closed.
  boost::asio::awaitable<bool> serve_one();
  // Answers a request head that cannot be served.
  boost::asio::awaitable<void> refuse(const HeadRefusal& refusal);
  // The handler's reply, or nothing when it threw or when the client hung up first (the handler
  // is then cancelled, and awaited to its end).
  boost::asio::awaitable<std::optional<Response>> respond(Request& request);
  // As watch_for_hangup, once the handler has read the request body whole: until then the socket
  // carries the body, and a hang-up shows as a failed body read.
  boost::asio::awaitable<void> watch_for_hangup_after_body();
  boost::asio::awaitable<bool> write_whole(Response& response, std::string head, bool head_only);
  boost::asio::awaitable<bool> write_streamed(Response& response, std::string head, bool head_only,
                                              bool chunked);
  // Completes when the client hangs up (closes or resets the connection), or never (until
  // cancelled) once that cannot be told. Bytes the client sends meanwhile are kept in `buffer_`.
  boost::asio::awaitable<void> watch_for_hangup();
  boost::asio::awaitable<bool> discard_rest_of_body();
  boost::asio::awaitable<RequestBodyPiece> read_body_chunk();

  boost::asio::ip::tcp::socket socket_;
  boost::beast::flat_buffer buffer_;
  std::shared_ptr<const Handler> handler_;
  std::optional<Parser> parser_;
  // The client sent `expect: 100-continue` and has not been told to go on yet.
  bool continue_pending_ = false;
  // Receiving the body failed; the connection cannot carry another request.
  bool body_failed_ = false;
  // A reply without framing of its own was cut: the connection ends with a reset, not with the
  // orderly close that marks the end of such a reply.
  bool reset_on_close_ = false;
  // Rung when the request body has been read whole, for the hang-up watch.
  Notifier body_read_;
};

}  // namespace quorvane::http
