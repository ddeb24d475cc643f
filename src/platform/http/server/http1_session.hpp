#pragma once
// One HTTP/1.1 connection: requests read one after another (keep-alive and pipelining), each
// served by the handler and its reply written before the next request is read. A streamed reply
// is sent chunked (or, to an HTTP/1.0 client, until the connection closes); a body source that
// fails cuts the connection without the final chunk. A client that hangs up while its request is
// being served has the handler cancelled, and gets nothing more. A request head past its limit, or
// one whose body length cannot be known, is answered with an error and ends the connection. A few
// empty lines before a request line are skipped, as older clients send one after a body. What
// it does not do: time limits, upgrades.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <tuple>

#include "platform/http/server/handler.hpp"
#include "platform/http/server/head_refusal.hpp"

namespace quorvane::http {

class Http1Session {
 public:
  // `buffer` holds bytes already read from the socket.
  Http1Session(boost::asio::ip::tcp::socket socket, boost::beast::flat_buffer buffer,
               std::shared_ptr<const Handler> handler);
  ~Http1Session();
  Http1Session(const Http1Session&) = delete;
  Http1Session& operator=(const Http1Session&) = delete;

  // Serves until the client closes, a request asks to close, or the connection fails.
  boost::asio::awaitable<void> run();

 private:
  class Body;
  class WatchCompletion;
  // How a watch's completion reaches the session; emptied when the session goes.
  struct WatchLink {
    Http1Session* session;
  };
  using Parser = RequestHeadParser;

  // Serves requests one after another; run() starts it with its cancellation tied to a hang-up.
  boost::asio::awaitable<void> serve_all();
  // Waits for the start of the next request, in a frame of its own so that a connection waiting
  // for its client holds none of serve_one's. False when there is none to come.
  boost::asio::awaitable<bool> next_request_begun();
  // Reads and serves the request that has begun. False when the connection is to be closed.
  boost::asio::awaitable<bool> serve_one();
  // Takes the empty lines allowed before a request line, reading on while what is buffered may
  // still be one. False when the client's stream ended or failed meanwhile, with nothing left that
  // could be a request.
  boost::asio::awaitable<bool> skip_empty_lines();
  // A connection that waits for its client holds no read buffer: one with nothing unparsed in it
  // is let go, and the next read takes a new one.
  void release_empty_buffer();
  // Reads what the socket holds now, without waiting, at most `most` bytes: the error, none when
  // there was nothing to read.
  boost::system::error_code read_available(std::size_t most);
  // Waits for the client to send more, with no buffer held while it waits, and reads it.
  boost::asio::awaitable<boost::system::error_code> read_more();
  // Answers a request head that cannot be served.
  boost::asio::awaitable<void> refuse(const HeadRefusal& refusal);
  // What `work` (the handler, or a streamed body's next piece) gives, or nothing when it threw or
  // when the client hung up first or while it ran (it is then cancelled, and awaited to its end).
  template <typename T>
  boost::asio::awaitable<std::optional<T>> await_watched(boost::asio::awaitable<T> work);
  boost::asio::awaitable<bool> write_whole(Response& response, std::string head, bool head_only);
  boost::asio::awaitable<bool> write_streamed(Response& response, std::string head, bool head_only,
                                              bool chunked);
  boost::asio::awaitable<bool> discard_rest_of_body();
  boost::asio::awaitable<RequestBodyPiece> read_body_chunk();
  // Feeds the parser what the buffer holds, with no read, once the client's stream has ended: a
  // head or body that the buffer does not complete is then a message cut short. The error and the
  // bytes taken, as a Beast read awaited `as_tuple` gives them, so either can stand in one place.
  using ReadResult = std::tuple<boost::system::error_code, std::size_t>;
  ReadResult parse_buffered();

  // The hang-up watch: while a request is served, and once its body has been read whole (until
  // then the socket carries the body, and a hang-up shows as a failed body read), a wait for
  // input is kept on the socket, and what the client sends meanwhile is read into `buffer_`, up
  // to the read-ahead limit, past which only a failed write can tell. The wait left when the
  // reply is done brings the first bytes of the next request, so a request served costs no read
  // of its own for the watch, and the connection waits for its client with no buffer held.
  void start_watch();
  void on_watch_ready(const boost::system::error_code& wait_error);
  // Completes once no watch is waiting on the socket.
  boost::asio::awaitable<void> watch_settled();
  // Cancels a waiting watch and waits for it to complete.
  boost::asio::awaitable<void> end_watch();
  // The watch was dropped without completing (its loop is being torn down): the coroutine
  // waiting on it, which only `watch_waiter_` holds, is destroyed, and with it this session.
  void abandon_watch();

  boost::asio::ip::tcp::socket socket_;
  boost::beast::flat_buffer buffer_;
  std::shared_ptr<const Handler> handler_;
  // Made for each request, and gone between requests: a connection that waits holds none of it.
  std::unique_ptr<Parser> parser_;
  // The client sent `expect: 100-continue` and has not been told to go on yet.
  bool continue_pending_ = false;
  // Receiving the body failed; the connection cannot carry another request.
  bool body_failed_ = false;
  // A reply without framing of its own was cut: the connection ends with a reset, not with the
  // orderly close that marks the end of such a reply.
  bool reset_on_close_ = false;
  // A request is being served: from its head until its reply is written.
  bool serving_ = false;
  // The client hung up while the current request was served.
  bool hung_up_ = false;
  // The serving may be cancelled by a hang-up now: the handler is running, or a streamed body's
  // next piece is awaited. Writes are not cancelled; they fail on their own.
  bool cancel_on_hangup_ = false;
  bool watch_waiting_ = false;
  // The watch read the end of the stream, or failed: nothing more is read from the socket, and
  // only the requests already in `buffer_` (after an end of stream, not after a failure) follow.
  bool stream_ended_ = false;
  boost::asio::cancellation_signal watch_cancel_;
  // Cancels serve_all, and with it what it awaits, when the client hangs up.
  boost::asio::cancellation_signal serving_cancel_;
  // The coroutine waiting in watch_settled, if any.
  std::move_only_function<void()> watch_waiter_;
  std::shared_ptr<WatchLink> watch_link_;
};

}  // namespace quorvane::http
