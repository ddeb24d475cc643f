#include "platform/http/server/http2_session.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <optional>
#include <span>
#include <utility>

#include "platform/http/c_callback.hpp"
#include "platform/http/limits.hpp"
#include "platform/http/server/http_date.hpp"
#include "platform/http/server/reply_headers.hpp"
#include "platform/text/ascii.hpp"

namespace quorvane::http {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {
using namespace limits::http2;

// One read's buffer for every connection of a thread. Input is read only once the socket is
// readable, and handed to nghttp2 before anything else runs on the thread (feed keeps a copy of
// what it must wait to hand on), so a connection that waits for its client holds no read buffer.
std::span<char> thread_read_buffer() {
  thread_local const std::unique_ptr<char[]> buffer(new char[kReadSize]);
  return {buffer.get(), kReadSize};
}

nghttp2_nv make_nv(std::string_view name, std::string_view value) {
  return {reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
          reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
          NGHTTP2_NV_FLAG_NONE};
}

}  // namespace

struct Http2Session::Stream {
  Stream(std::int32_t stream_id, const asio::any_io_executor& executor)
      : id(stream_id), body_arrived(executor), pump_wanted(executor) {}

  const std::int32_t id;

  // Ends the stream's coroutine, its handler and then its reply's pump, when the client resets
  // the stream or leaves while it runs.
  asio::cancellation_signal cancel;
  // From the spawn until the coroutine is wholly gone or a close has cancelled it: a close emits
  // at most once, and never for a coroutine that has ended.
  bool cancellable = false;

  // The request as its header block arrives.
  std::string method;
  std::string path;
  HeaderList headers;
  std::size_t header_bytes = 0;
  std::optional<Request> request;

  // Request body received but not yet pulled by the handler.
  std::deque<std::string> body_chunks;
  std::size_t unconsumed = 0;
  bool body_ended = false;
  Notifier body_arrived;

  // The reply: a whole body sent from `whole_body`, or chunks pulled from `source`.
  std::string whole_body;
  std::size_t whole_offset = 0;
  std::unique_ptr<BodySource> source;
  std::string pending;
  // The one piece in hand: pulled from `source`, not yet wholly handed to nghttp2. The next piece
  // is pulled only once this one is empty, so a piece is never overwritten before it is sent.
  std::size_t pending_offset = 0;
  bool pulling = false;
  bool source_ended = false;
  bool source_failed = false;
  Notifier pump_wanted;

  // nghttp2 closed the stream, or the connection ended.
  bool closed = false;
};

class Http2Session::StreamBody final : public RequestBody {
 public:
  StreamBody(Http2Session& session, Stream& stream) : session_(session), stream_(stream) {}
  asio::awaitable<RequestBodyPiece> next() override { return session_.read_body_chunk(stream_); }

 private:
  Http2Session& session_;
  Stream& stream_;
};

// nghttp2 calls these from inside its own frames, so none lets an exception through. What fails in
// one of them (for want of memory) fails its stream alone where nghttp2 allows that, the header
// callbacks and the data provider by NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE, the frame and data
// callbacks by resetting the stream themselves (nghttp2 treats any other non-zero return of theirs
// as fatal, or ignores it); anything else ends the connection with NGHTTP2_ERR_CALLBACK_FAILURE.
struct Http2Session::Callbacks {
  static Http2Session& self(void* user_data) { return *static_cast<Http2Session*>(user_data); }

  static Stream* find(Http2Session& session, std::int32_t stream_id) {
    auto it = session.streams_.find(stream_id);
    return it == session.streams_.end() ? nullptr : it->second.get();
  }

  // Fails one stream from inside a frame or data callback; the connection ends only if even the
  // reset cannot be queued.
  static auto reset_on_failure(nghttp2_session* ng, std::int32_t stream_id) {
    return [ng, stream_id]() noexcept {
      return nghttp2_submit_rst_stream(ng, NGHTTP2_FLAG_NONE, stream_id, NGHTTP2_INTERNAL_ERROR) == 0
                 ? 0
                 : NGHTTP2_ERR_CALLBACK_FAILURE;
    };
  }

  static int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user_data) noexcept {
    if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
    auto& session = self(user_data);
    return guard_c_callback(NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE, [&] {
      auto stream = std::make_shared<Stream>(frame->hd.stream_id, session.socket_.get_executor());
      session.streams_.emplace(frame->hd.stream_id, std::move(stream));
      return 0;
    });
  }

  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                       std::size_t name_length, const std::uint8_t* value, std::size_t value_length,
                       std::uint8_t, void* user_data) noexcept {
    return guard_c_callback(NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE,
                            [&] { return take_header(frame, name, name_length, value, value_length, user_data); });
  }

  static int take_header(const nghttp2_frame* frame, const std::uint8_t* name, std::size_t name_length,
                         const std::uint8_t* value, std::size_t value_length, void* user_data) {
    if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
    Stream* stream = find(self(user_data), frame->hd.stream_id);
    if (!stream) return 0;
    stream->header_bytes += name_length + value_length + 32;
    if (stream->header_bytes > kHeaderListLimit) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
    std::string_view n(reinterpret_cast<const char*>(name), name_length);
    std::string_view v(reinterpret_cast<const char*>(value), value_length);
    if (n == ":method")
      stream->method = v;
    else if (n == ":path")
      stream->path = v;
    else if (!n.starts_with(':'))
      stream->headers.add(std::string(n), std::string(v));
    return 0;
  }

  static int on_frame_recv(nghttp2_session* ng, const nghttp2_frame* frame, void* user_data) noexcept {
    auto& session = self(user_data);
    if (frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) return 0;
    auto it = session.streams_.find(frame->hd.stream_id);
    if (it == session.streams_.end()) return 0;
    auto stream = it->second;
    return guard_c_callback(reset_on_failure(ng, frame->hd.stream_id), [&] {
      if (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) {
        stream->body_ended = true;
        stream->body_arrived.notify();
      }
      if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST)
        session.start_stream(stream);
      return 0;
    });
  }

  static int on_data_chunk_recv(nghttp2_session* ng, std::uint8_t, std::int32_t stream_id,
                                const std::uint8_t* data, std::size_t length, void* user_data) noexcept {
    Stream* stream = find(self(user_data), stream_id);
    if (!stream) {
      // Nobody will read it; give the window back at once.
      nghttp2_session_consume(ng, stream_id, length);
      return 0;
    }
    // A chunk that cannot be kept would leave a hole in the body: the stream fails instead, and
    // the window is given back as for any chunk nobody reads.
    const auto failed = [ng, stream_id, length, reset = reset_on_failure(ng, stream_id)]() noexcept {
      nghttp2_session_consume(ng, stream_id, length);
      return reset();
    };
    return guard_c_callback(failed, [&] {
      stream->body_chunks.emplace_back(reinterpret_cast<const char*>(data), length);
      stream->unconsumed += length;
      stream->body_arrived.notify();
      return 0;
    });
  }

  static int on_frame_send(nghttp2_session* ng, const nghttp2_frame* frame, void* user_data) noexcept {
    if (frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) return 0;
    if (!(frame->hd.flags & NGHTTP2_FLAG_END_STREAM)) return 0;
    Stream* stream = find(self(user_data), frame->hd.stream_id);
    // The reply is complete while the client is still sending a body nobody will read: tell it
    // to stop, as a normal end of the stream.
    if (stream && !stream->body_ended)
      nghttp2_submit_rst_stream(ng, NGHTTP2_FLAG_NONE, stream->id, NGHTTP2_NO_ERROR);
    return 0;
  }

  static int on_stream_close(nghttp2_session*, std::int32_t stream_id, std::uint32_t, void* user_data) noexcept {
    auto& session = self(user_data);
    auto it = session.streams_.find(stream_id);
    if (it == session.streams_.end()) return 0;
    auto stream = std::move(it->second);
    session.streams_.erase(it);
    return guard_c_callback(NGHTTP2_ERR_CALLBACK_FAILURE, [&] {
      session.release_stream(*stream);
      return 0;
    });
  }

  static ssize_t read_whole(nghttp2_session*, std::int32_t, std::uint8_t* buffer, std::size_t length,
                            std::uint32_t* flags, nghttp2_data_source* source, void*) noexcept {
    auto* stream = static_cast<Stream*>(source->ptr);
    std::size_t n = std::min(length, stream->whole_body.size() - stream->whole_offset);
    std::memcpy(buffer, stream->whole_body.data() + stream->whole_offset, n);
    stream->whole_offset += n;
    if (stream->whole_offset == stream->whole_body.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(n);
  }

  static ssize_t read_streamed(nghttp2_session*, std::int32_t, std::uint8_t* buffer, std::size_t length,
                               std::uint32_t* flags, nghttp2_data_source* source, void*) noexcept {
    return guard_c_callback(static_cast<ssize_t>(NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE),
                            [&] { return take_streamed(buffer, length, flags, static_cast<Stream*>(source->ptr)); });
  }

  static ssize_t take_streamed(std::uint8_t* buffer, std::size_t length, std::uint32_t* flags, Stream* stream) {
    if (stream->pending_offset < stream->pending.size()) {
      std::size_t n = std::min(length, stream->pending.size() - stream->pending_offset);
      std::memcpy(buffer, stream->pending.data() + stream->pending_offset, n);
      stream->pending_offset += n;
      if (stream->pending_offset == stream->pending.size()) {
        // The piece is wholly in nghttp2's hands: the pump may fetch the next one meanwhile (the
        // buffer is not kept while a long-open stream waits).
        stream->pending = std::string();
        stream->pending_offset = 0;
        if (stream->source_ended)
          *flags |= NGHTTP2_DATA_FLAG_EOF;
        else
          stream->pump_wanted.notify();
      }
      return static_cast<ssize_t>(n);
    }
    if (stream->source_failed) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
    if (stream->source_ended) {
      *flags |= NGHTTP2_DATA_FLAG_EOF;
      return 0;
    }
    // Nothing in hand: the pump is pulling the next piece and resumes the stream when it has it.
    return NGHTTP2_ERR_DEFERRED;
  }
};

Http2Session::Http2Session(tcp::socket socket, std::shared_ptr<const Handler> handler)
    : socket_(std::move(socket)), handler_(std::move(handler)), write_wanted_(socket_.get_executor()),
      output_drained_(socket_.get_executor()) {}

Http2Session::~Http2Session() {
  if (session_) nghttp2_session_del(session_);
}

asio::awaitable<void> Http2Session::run(std::string received) {
  nghttp2_session_callbacks* callbacks = nullptr;
  nghttp2_option* options = nullptr;
  if (nghttp2_session_callbacks_new(&callbacks) != 0) co_return;
  nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, &Callbacks::on_begin_headers);
  nghttp2_session_callbacks_set_on_header_callback(callbacks, &Callbacks::on_header);
  nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, &Callbacks::on_frame_recv);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, &Callbacks::on_data_chunk_recv);
  nghttp2_session_callbacks_set_on_frame_send_callback(callbacks, &Callbacks::on_frame_send);
  nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, &Callbacks::on_stream_close);
  int rv = nghttp2_option_new(&options);
  if (rv == 0) {
    // Request body is acknowledged as the handlers pull it, not as it arrives.
    nghttp2_option_set_no_auto_window_update(options, 1);
    rv = nghttp2_session_server_new2(&session_, callbacks, this, options);
  }
  nghttp2_session_callbacks_del(callbacks);
  if (options) nghttp2_option_del(options);
  if (rv != 0) {
    session_ = nullptr;
    co_return;
  }

  nghttp2_settings_entry settings[] = {{NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, kMaxConcurrentStreams},
                                       {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, kStreamWindow}};
  nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, std::size(settings));
  nghttp2_session_set_local_window_size(session_, NGHTTP2_FLAG_NONE, 0, kConnectionWindow);

  auto self = shared_from_this();
  if (nghttp2_session_mem_recv(session_, reinterpret_cast<const std::uint8_t*>(received.data()),
                               received.size()) < 0) {
    finish();
    co_return;
  }
  received = std::string();
  auto executor = socket_.get_executor();
  co_await asio::experimental::make_parallel_group(asio::co_spawn(executor, read_loop(self), asio::deferred),
                                                   asio::co_spawn(executor, write_loop(self), asio::deferred))
      .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
  finish();
}

asio::awaitable<void> Http2Session::read_loop(std::shared_ptr<Http2Session>) {
  for (bool open = true; open;) {
    auto [ec] = co_await socket_.async_wait(tcp::socket::wait_read, asio::as_tuple(asio::use_awaitable));
    if (ec || !session_) break;
    // Read on while reads fill the buffer: the socket may hold more.
    for (bool full = true; full;) {
      const std::span<char> buffer = thread_read_buffer();
      boost::system::error_code read_error;
      const std::size_t n = socket_.read_some(asio::buffer(buffer.data(), buffer.size()), read_error);
      if (read_error == asio::error::would_block) break;
      full = n == buffer.size();
      bool fed = false;
      if (!read_error) fed = co_await feed(std::string_view(buffer.data(), n));
      if (!fed) {
        open = false;
        break;
      }
      if (!nghttp2_session_want_read(session_)) {
        reading_done_ = true;
        co_return;
      }
    }
  }
  peer_gone_ = true;
  write_wanted_.notify();
}

bool Http2Session::output_backed_up() const {
  return nghttp2_session_get_outbound_queue_size(session_) > kMaxQueuedFrames;
}

asio::awaitable<bool> Http2Session::feed(std::string_view input) {
  for (bool held = false; !input.empty();) {
    // What the client provokes is not taken in while what it was already sent waits unwritten.
    if (!peer_gone_ && session_ && output_backed_up() && !held) {
      // The input may be in the thread's read buffer, which other connections use meanwhile.
      held_input_.assign(input);
      input = held_input_;
      held = true;
    }
    while (!peer_gone_ && session_ && output_backed_up()) co_await output_drained_.wait();
    if (peer_gone_ || !session_) co_return false;
    std::size_t n = std::min(input.size(), kFeedSlice);
    if (nghttp2_session_mem_recv(session_, reinterpret_cast<const std::uint8_t*>(input.data()), n) < 0)
      co_return false;
    input.remove_prefix(n);
    write_wanted_.notify();
  }
  held_input_ = std::string();
  co_return true;
}

asio::awaitable<void> Http2Session::write_loop(std::shared_ptr<Http2Session>) {
  while (!peer_gone_ && session_) {
    while (outgoing_.size() < kWriteBatch) {
      const std::uint8_t* data = nullptr;
      ssize_t n = nghttp2_session_mem_send(session_, &data);
      if (n < 0) {
        peer_gone_ = true;
        break;
      }
      if (n == 0) break;
      outgoing_.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
    }
    output_drained_.notify();
    if (peer_gone_) break;
    if (outgoing_.empty()) {
      bool wants_write = nghttp2_session_want_write(session_) != 0;
      if (!wants_write && (reading_done_ || !nghttp2_session_want_read(session_))) break;
      if (outgoing_.capacity() > kIdleWriteStorage) outgoing_ = std::string();
      co_await write_wanted_.wait();
      continue;
    }
    auto [ec, n] = co_await asio::async_write(socket_, asio::buffer(outgoing_), asio::as_tuple(asio::use_awaitable));
    outgoing_.clear();
    if (ec) break;
  }
  // Ends the read loop too, if it is still waiting for input or for the output to drain.
  peer_gone_ = true;
  output_drained_.notify();
  boost::system::error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
}

void Http2Session::start_stream(const std::shared_ptr<Stream>& stream) {
  if (stream->request) return;
  std::unique_ptr<RequestBody> body;
  if (!stream->body_ended) body = std::make_unique<StreamBody>(*this, *stream);
  stream->request.emplace(std::move(stream->method), std::move(stream->path), std::move(stream->headers),
                          std::move(body));
  stream->cancellable = true;
  // The completion keeps the stream, and with it the signal, until the coroutine is wholly gone.
  asio::co_spawn(socket_.get_executor(), serve_stream(shared_from_this(), stream),
                 asio::bind_cancellation_slot(stream->cancel.slot(),
                                              [stream](const std::exception_ptr&) { stream->cancellable = false; }));
}

asio::awaitable<RequestBodyPiece> Http2Session::read_body_chunk(Stream& stream) {
  while (stream.body_chunks.empty() && !stream.body_ended && !stream.closed) co_await stream.body_arrived.wait();
  if (!stream.body_chunks.empty()) {
    std::string chunk = std::move(stream.body_chunks.front());
    stream.body_chunks.pop_front();
    stream.unconsumed -= chunk.size();
    if (session_ && !stream.closed) {
      nghttp2_session_consume(session_, stream.id, chunk.size());
      write_wanted_.notify();
    }
    co_return std::optional<std::string>(std::move(chunk));
  }
  if (stream.body_ended) co_return std::optional<std::string>{};
  co_return std::unexpected(RequestBodyError{"the stream was closed before the request body ended"});
}

asio::awaitable<void> Http2Session::serve_stream(std::shared_ptr<Http2Session>, std::shared_ptr<Stream> stream) {
  Response response;
  bool failed = false;
  try {
    response = co_await (*handler_)(*stream->request);
  } catch (...) {
    failed = true;
  }
  // A stream that is gone gets nothing: whatever its cancelled handler returned or threw is
  // dropped here, body source and all.
  if (!session_ || stream->closed) co_return;
  if (failed) {
    reset_stream(*stream, NGHTTP2_INTERNAL_ERROR);
    co_return;
  }
  submit_response(*stream, response);
  response = Response();  // nghttp2 holds the head now; a long stream keeps no copy of it
  // The pump runs on in this coroutine, under the same cancellation as the handler.
  if (stream->source) co_await pump_body(*stream);
}

void Http2Session::submit_response(Stream& stream, Response& response) {
  const bool head_only = stream.request->method() == "HEAD";
  const bool allows_body = status_allows_body(response.status);
  std::string status = std::to_string(response.status);
  std::vector<std::string> names;
  names.reserve(response.headers.size());
  std::vector<nghttp2_nv> nva;
  nva.reserve(response.headers.size() + 3);
  nva.push_back(make_nv(":status", status));
  for (const auto& field : response.headers) {
    if (!is_sendable_reply_header(field)) continue;
    names.push_back(text::ascii_lowered(field.name));
    nva.push_back(make_nv(names.back(), field.value));
  }
  if (!response.headers.contains("date")) nva.push_back(make_nv("date", current_http_date()));

  nghttp2_data_provider provider{};
  provider.source.ptr = &stream;
  bool has_data = false;
  std::string length;
  if (auto* whole = std::get_if<std::string>(&response.body)) {
    if (allows_body) {
      length = std::to_string(whole->size());
      nva.push_back(make_nv("content-length", length));
    }
    if (allows_body && !head_only && !whole->empty()) {
      stream.whole_body = std::move(*whole);
      provider.read_callback = &Callbacks::read_whole;
      has_data = true;
    }
  } else {
    auto& source = std::get<std::unique_ptr<BodySource>>(response.body);
    if (allows_body && !head_only && source) {
      stream.source = std::move(source);
      provider.read_callback = &Callbacks::read_streamed;
      has_data = true;
    }
    source.reset();
  }
  // nghttp2 copies the header fields, so the strings above may go after this call.
  if (nghttp2_submit_response(session_, stream.id, nva.data(), nva.size(), has_data ? &provider : nullptr) != 0) {
    stream.source.reset();
    reset_stream(stream, NGHTTP2_INTERNAL_ERROR);
    return;
  }
  write_wanted_.notify();
}

asio::awaitable<void> Http2Session::pump_body(Stream& stream) {
  // The handler may have changed this coroutine's cancellation settings; a close's terminal
  // cancellation must reach the pull.
  co_await asio::this_coro::reset_cancellation_state(asio::enable_terminal_cancellation());
  co_await asio::this_coro::throw_if_cancelled(true);
  for (;;) {
    while (!stream.pending.empty() && !stream.closed) co_await stream.pump_wanted.wait();
    if (stream.closed || !session_ || !stream.source) break;
    // A piece at hand is taken as it is; only when there is none does the pump wait.
    std::optional<BodyPiece> piece;
    try {
      piece = stream.source->try_next();
      if (!piece) {
        stream.pulling = true;
        piece.emplace(co_await stream.source->next());
      }
    } catch (...) {
      piece.reset();  // counts as a broken body; a cancelled pull may end so too
    }
    stream.pulling = false;
    if (stream.closed || !session_) break;
    if (!piece || !piece->has_value()) {
      stream.source_failed = true;
    } else if (!**piece) {
      stream.source_ended = true;
    } else if ((**piece)->empty()) {
      continue;
    } else {
      stream.pending = std::move(***piece);
      stream.pending_offset = 0;
      // The end (or a break) that is already at hand goes out in the same write as this piece.
      if (auto following = stream.source->try_next()) {
        if (!following->has_value())
          stream.source_failed = true;
        else if (!**following)
          stream.source_ended = true;
        else
          stream.pending.append(***following);
      }
    }
    const bool done = stream.source_failed || stream.source_ended;
    if (done) stream.source.reset();
    nghttp2_session_resume_data(session_, stream.id);
    write_wanted_.notify();
    if (done) break;
  }
  stream.source.reset();
}

void Http2Session::reset_stream(Stream& stream, std::uint32_t error_code) {
  nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, stream.id, error_code);
  write_wanted_.notify();
}

void Http2Session::release_stream(Stream& stream) {
  stream.closed = true;
  if (session_ && stream.unconsumed > 0) nghttp2_session_consume_connection(session_, stream.unconsumed);
  stream.unconsumed = 0;
  stream.body_chunks.clear();
  stream.whole_body.clear();
  stream.pending.clear();
  // A body source that is being pulled is released by its pump once the pull gives up.
  if (!stream.pulling) stream.source.reset();
  stream.body_arrived.notify();
  stream.pump_wanted.notify();
  // Ends the handler, or the pull the pump waits on. No close is reached from within the stream's
  // own coroutine, and the waits it may be in complete a cancellation by posting: it resumes
  // later, never inside this call.
  if (std::exchange(stream.cancellable, false)) stream.cancel.emit(asio::cancellation_type::terminal);
}

void Http2Session::finish() {
  if (!session_) return;
  auto streams = std::move(streams_);
  streams_.clear();
  nghttp2_session_del(session_);
  session_ = nullptr;
  for (auto& [id, stream] : streams) release_stream(*stream);
  boost::system::error_code ignored;
  socket_.close(ignored);
}

}  // namespace quorvane::http
