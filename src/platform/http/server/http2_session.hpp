#pragma once
// One cleartext HTTP/2 connection, spoken by an nghttp2 server session that is fed from the
// socket's reads and drained into its writes. Every request stream runs one coroutine, its handler
// and then the pump of its streamed reply, all of them on the connection's strand. Flow control
// carries backpressure both ways: a request body is acknowledged to the client only as the handler
// pulls it, and a streamed reply's body source is pulled only when the client's window lets its
// last chunk go. A body source that fails resets its stream; a stream or connection that ends
// releases its body source at once, and cancels its handler or the pull it waits on (nothing is
// then written for it). What one client can make the connection hold is bounded: a cap on
// concurrent streams, and no reading while the frames already due to it wait unwritten.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/http/server/handler.hpp"
#include "platform/http/server/notifier.hpp"

struct nghttp2_session;

namespace quorvane::http {

class Http2Session : public std::enable_shared_from_this<Http2Session> {
 public:
  Http2Session(boost::asio::ip::tcp::socket socket, std::shared_ptr<const Handler> handler);
  ~Http2Session();
  Http2Session(const Http2Session&) = delete;
  Http2Session& operator=(const Http2Session&) = delete;

  // Serves until either side ends the connection. `received` holds the bytes already read from
  // the socket, the connection preface first; they are let go once taken in. Must be called on a
  // shared_ptr.
  boost::asio::awaitable<void> run(std::string received);

 private:
  struct Stream;
  class StreamBody;
  struct Callbacks;

  boost::asio::awaitable<void> read_loop(std::shared_ptr<Http2Session> self);
  // Hands `input` to nghttp2; false when the connection is to end.
  boost::asio::awaitable<bool> feed(std::string_view input);
  bool output_backed_up() const;
  boost::asio::awaitable<void> write_loop(std::shared_ptr<Http2Session> self);
  boost::asio::awaitable<void> serve_stream(std::shared_ptr<Http2Session> self, std::shared_ptr<Stream> stream);
  boost::asio::awaitable<void> pump_body(Stream& stream);
  boost::asio::awaitable<RequestBodyPiece> read_body_chunk(Stream& stream);

  void start_stream(const std::shared_ptr<Stream>& stream);
  void submit_response(Stream& stream, Response& response);
  void reset_stream(Stream& stream, std::uint32_t error_code);
  void release_stream(Stream& stream);
  void finish();

  boost::asio::ip::tcp::socket socket_;
  std::shared_ptr<const Handler> handler_;
  nghttp2_session* session_ = nullptr;
  // Woken whenever nghttp2 may have something new to send.
  Notifier write_wanted_;
  // Woken whenever the writer has taken frames out of nghttp2, or has ended.
  Notifier output_drained_;
  std::unordered_map<std::int32_t, std::shared_ptr<Stream>> streams_;
  // The client hung up or the socket failed: nothing more is written.
  bool peer_gone_ = false;
  // nghttp2 wants no more input (after GOAWAY); what is queued is still written.
  bool reading_done_ = false;
  // Input that feed had to wait to hand to nghttp2, kept only while it waits.
  std::string held_input_;
  std::string outgoing_;
};

}  // namespace quorvane::http
