#include "platform/http/server/http1_session.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <span>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/http/limits.hpp"
#include "platform/http/reason_phrase.hpp"
#include "platform/http/server/head_refusal.hpp"
#include "platform/http/server/http_date.hpp"
#include "platform/http/server/reply_headers.hpp"
#include "platform/http/server/request_target.hpp"
#include "platform/text/ascii.hpp"

namespace quorvane::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using asio::ip::tcp;

namespace {
using namespace limits::http1;

// The status line and header block of a reply, framing headers included.
std::string format_head(const Response& response, unsigned version, std::string_view framing,
                        bool keep_alive) {
  std::string head;
  head.reserve(256);
  fmt::format_to(std::back_inserter(head), "HTTP/1.{} {} {}\r\n", version >= 11 ? 1 : 0,
                 response.status, reason_phrase(response.status));
  for (const auto& field : response.headers) {
    if (!is_sendable_reply_header(field)) continue;
    head.append(field.name).append(": ").append(field.value).append("\r\n");
  }
  if (!response.headers.contains("date")) head.append("date: ").append(current_http_date()).append("\r\n");
  head.append(framing);
  if (!keep_alive && version >= 11) head.append("connection: close\r\n");
  if (keep_alive && version < 11) head.append("connection: keep-alive\r\n");
  head.append("\r\n");
  return head;
}
// The body chunks of one write, each with its size line when chunked.
class OutgoingChunks {
 public:
  void add(std::string chunk, bool chunked) {
    bytes_ += chunk.size();
    size_lines_.push_back(chunked ? fmt::format("{:x}\r\n", chunk.size()) : std::string());
    chunks_.push_back(std::move(chunk));
  }
  // The write goes out once either batch limit is reached.
  bool full() const { return bytes_ >= kWriteBatch || chunks_.size() >= kWriteBatchPieces; }
  std::size_t size() const { return chunks_.size(); }
  void clear() {
    chunks_.clear();
    size_lines_.clear();
    bytes_ = 0;
  }
  void append_buffers(std::vector<boost::asio::const_buffer>& buffers, std::string_view trailer) const {
    for (std::size_t i = 0; i < chunks_.size(); ++i) {
      if (!size_lines_[i].empty()) buffers.push_back(boost::asio::buffer(size_lines_[i]));
      buffers.push_back(boost::asio::buffer(chunks_[i]));
      if (!trailer.empty()) buffers.push_back(boost::asio::buffer(trailer));
    }
  }

 private:
  std::vector<std::string> chunks_;
  std::vector<std::string> size_lines_;
  std::size_t bytes_ = 0;
};
// Suspends the awaiting coroutine until `waiter` is called.
asio::awaitable<void> wait_in(std::move_only_function<void()>& waiter) {
  return asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [&waiter](auto handler) { waiter = std::move(handler); }, asio::use_awaitable);
}
}  // namespace

// The request body as the parser delivers it, one read at a time.
class Http1Session::Body final : public RequestBody {
 public:
  explicit Body(Http1Session& session) : session_(session) {}
  asio::awaitable<RequestBodyPiece> next() override { return session_.read_body_chunk(); }

 private:
  Http1Session& session_;
};

// The completion of a watch's wait, run on the connection's strand like any handler of the socket.
class Http1Session::WatchCompletion {
 public:
  explicit WatchCompletion(std::shared_ptr<WatchLink> link) : link_(std::move(link)) {}
  WatchCompletion(WatchCompletion&&) noexcept = default;
  WatchCompletion& operator=(WatchCompletion&&) = delete;
  ~WatchCompletion() {
    if (link_ && link_->session) link_->session->abandon_watch();
  }
  void operator()(const boost::system::error_code& ec) {
    auto link = std::move(link_);
    if (link->session) link->session->on_watch_ready(ec);
  }

 private:
  std::shared_ptr<WatchLink> link_;
};

Http1Session::Http1Session(tcp::socket socket, beast::flat_buffer buffer,
                           std::shared_ptr<const Handler> handler)
    : socket_(std::move(socket)),
      buffer_(std::move(buffer)),
      handler_(std::move(handler)),
      watch_link_(std::make_shared<WatchLink>(this)) {}

Http1Session::~Http1Session() { watch_link_->session = nullptr; }

asio::awaitable<void> Http1Session::run() {
  // One coroutine for the whole connection, whose cancellation the hang-up watch holds: a request
  // is served inline, with nothing spawned for it.
  auto executor = co_await asio::this_coro::executor;
  auto [failure] = co_await asio::co_spawn(
      executor, serve_all(), asio::bind_cancellation_slot(serving_cancel_.slot(), asio::as_tuple(asio::use_awaitable)));
  (void)failure;  // whatever broke the serving, the connection ends here
  boost::system::error_code ignored;
  if (reset_on_close_) socket_.set_option(asio::socket_base::linger(true, 0), ignored);
  else socket_.shutdown(tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
}

asio::awaitable<RequestBodyPiece> Http1Session::read_body_chunk() {
  if (continue_pending_) {
    continue_pending_ = false;
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    auto [ec, n] = co_await asio::async_write(socket_, asio::buffer(kContinue),
                                              asio::as_tuple(asio::use_awaitable));
    if (ec) {
      body_failed_ = true;
      co_return std::unexpected(RequestBodyError{ec.message()});
    }
  }
  while (!parser_->is_done()) {
    // Room for what is left of a body of known length (most are small and arrive with the head),
    // at most one read's worth; Beast fills it, so it is not zeroed first.
    std::size_t room = kBodyReadSize;
    if (const auto remaining = parser_->content_length_remaining(); remaining && *remaining > 0)
      room = static_cast<std::size_t>(std::min<std::uint64_t>(*remaining, kBodyReadSize));
    std::string chunk;
    chunk.resize_and_overwrite(room, [](char*, std::size_t size) { return size; });
    parser_->get().body().data = chunk.data();
    parser_->get().body().size = chunk.size();
    auto [ec, n] = stream_ended_ ? parse_buffered()
                                 : co_await bhttp::async_read_some(socket_, buffer_, *parser_,
                                                                   asio::as_tuple(asio::use_awaitable));
    if (ec == bhttp::error::need_buffer) ec = {};
    if (ec) {
      body_failed_ = true;
      co_return std::unexpected(RequestBodyError{ec.message()});
    }
    chunk.resize(chunk.size() - parser_->get().body().size);
    if (parser_->is_done()) start_watch();
    if (!chunk.empty()) co_return std::optional<std::string>(std::move(chunk));
  }
  co_return std::optional<std::string>{};
}

asio::awaitable<void> Http1Session::serve_all() {
  // Not `while (co_await serve_one())`: GCC 12 miscompiles a co_await in a loop condition.
  for (bool more = true; more;) {
    more = co_await next_request_begun();
    if (more) more = co_await serve_one();
  }
  // The session outlives every read it started.
  co_await end_watch();
}

asio::awaitable<bool> Http1Session::next_request_begun() {
  // The last request's head is not kept while the next one is awaited.
  parser_.reset();
  // The watch left from the last request brings the start of this one; when the client sent it
  // early, it is in the buffer already and the watch is not waited for.
  if (buffer_.size() > 0) {
    co_await end_watch();
  } else {
    release_empty_buffer();
    co_await watch_settled();
  }
  // Named first: GCC 12 miscompiles some co_await inside a condition.
  const bool more = co_await skip_empty_lines();
  // Once the client has ended its stream, the requests it sent before are still answered.
  co_return more && (!stream_ended_ || buffer_.size() > 0);
}

asio::awaitable<bool> Http1Session::serve_one() {
  parser_ = std::make_unique<Parser>();
  parser_->header_limit(kHeaderLimit);
  parser_->body_limit(boost::none);
  auto [ec, head_size] = stream_ended_ ? parse_buffered()
                                       : co_await bhttp::async_read_header(socket_, buffer_, *parser_,
                                                                           asio::as_tuple(asio::use_awaitable));
  const std::optional<HeadRefusal> refusal =
      ec ? refusal_for_failed_head(*parser_, ec) : refusal_for_head(*parser_, head_size);
  if (refusal) co_await refuse(*refusal);
  if (ec || refusal) co_return false;

  auto& message = parser_->get();
  const unsigned version = message.version();
  bool keep_alive = message.keep_alive();
  const bool head_only = message.method() == bhttp::verb::head;
  HeaderList headers;
  for (const auto& field : message) headers.add(text::ascii_lowered(field.name_string()), std::string(field.value()));
  auto expect = headers.get("expect");
  continue_pending_ = version >= 11 && expect && equals_ignoring_ascii_case(*expect, "100-continue") &&
                      !parser_->is_done();
  body_failed_ = false;

  Request request(std::string(message.method_string()), origin_form(message.target()), std::move(headers),
                  parser_->is_done() ? nullptr : std::make_unique<Body>(*this));
  serving_ = true;
  hung_up_ = false;
  if (parser_->is_done()) start_watch();
  // The awaitables are named before they are awaited: GCC 12 mishandles coroutine temporaries made
  // inside a co_await expression.
  auto handling = (*handler_)(request);
  std::optional<Response> served = co_await await_watched(std::move(handling));
  if (!served) {
    serving_ = false;
    co_return false;
  }
  Response& response = *served;

  // A client still holding its body back for a 100 Continue it never got will not send it; one
  // whose body broke has left the stream unusable. Neither can carry another request.
  if (body_failed_ || (continue_pending_ && !parser_->is_done())) keep_alive = false;
  const bool streamed = std::holds_alternative<std::unique_ptr<BodySource>>(response.body);
  const bool chunked = streamed && version >= 11;
  if (streamed && !chunked) keep_alive = false;

  bool written;
  if (streamed) {
    std::string head = format_head(response, version, chunked ? "transfer-encoding: chunked\r\n" : "", keep_alive);
    written = co_await write_streamed(response, std::move(head), head_only, chunked);
  } else {
    auto& body = std::get<std::string>(response.body);
    std::string framing;
    if (status_allows_body(response.status)) framing = fmt::format("content-length: {}\r\n", body.size());
    std::string head = format_head(response, version, framing, keep_alive);
    written = co_await write_whole(response, std::move(head), head_only || !status_allows_body(response.status));
  }
  serving_ = false;
  if (!written || !keep_alive) co_return false;
  co_return co_await discard_rest_of_body();
}

asio::awaitable<bool> Http1Session::skip_empty_lines() {
  for (int skipped = 0;;) {
    std::string_view seen(static_cast<const char*>(buffer_.data().data()), buffer_.size());
    while (skipped < kEmptyLinesBeforeRequest) {
      const std::size_t line = seen.starts_with('\n') ? 1 : seen.starts_with("\r\n") ? 2 : 0;
      if (line == 0) break;
      seen.remove_prefix(line);
      buffer_.consume(line);
      ++skipped;
    }
    // Only nothing, or a CR alone, may still turn out to be an empty line. Past the bound the
    // parser decides, once there is something to parse.
    const bool undecided = seen.empty() || seen == "\r";
    if (!undecided || (!seen.empty() && skipped == kEmptyLinesBeforeRequest)) co_return true;
    // A CR cut off by the end of the stream is no request either.
    if (stream_ended_) co_return false;
    // What is left cannot be a request, so the end of the stream leaves nothing to serve. (Named
    // first, as in next_request_begun.)
    const boost::system::error_code failed = co_await read_more();
    if (failed) co_return false;
  }
}

void Http1Session::release_empty_buffer() {
  if (buffer_.size() == 0) buffer_.shrink_to_fit();
}

boost::system::error_code Http1Session::read_available(std::size_t most) {
  const std::size_t room = std::min(most, std::max(limits::kFirstReadSize, buffer_.capacity() - buffer_.size()));
  boost::system::error_code ec;
  const std::size_t n = socket_.read_some(buffer_.prepare(room), ec);
  buffer_.commit(n);
  if (ec == asio::error::would_block) ec = {};
  return ec;
}

asio::awaitable<boost::system::error_code> Http1Session::read_more() {
  for (;;) {
    release_empty_buffer();
    auto [ec] = co_await socket_.async_wait(tcp::socket::wait_read, asio::as_tuple(asio::use_awaitable));
    const std::size_t before = buffer_.size();
    if (!ec) ec = read_available(kReadAheadLimit);
    if (ec || buffer_.size() > before) co_return ec;
  }
}

asio::awaitable<void> Http1Session::refuse(const HeadRefusal& refusal) {
  Response response = Response::whole(refusal.status, "text/plain; charset=utf-8", std::string(refusal.text));
  const auto& body = std::get<std::string>(response.body);
  // Said in HTTP/1.1 whatever the request's version, which may not even have been read.
  std::string head = format_head(response, 11, fmt::format("content-length: {}\r\n", body.size()), false);
  if (!co_await write_whole(response, std::move(head), false)) co_return;
  // A close with the client's bytes unread is a reset, which can destroy the reply before the
  // client has read it. So the sending side is shut and what still comes in is thrown away, never
  // parsed, until the client closes or a bounded amount has been discarded.
  boost::system::error_code ignored;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  // A client whose stream has ended sends nothing more, and a read now would never complete.
  if (stream_ended_) co_return;
  std::array<char, 4096> sink;
  for (std::size_t discarded = 0; discarded < kRefusalDrainLimit;) {
    auto [ec, n] = co_await socket_.async_read_some(asio::buffer(sink), asio::as_tuple(asio::use_awaitable));
    if (ec) break;
    discarded += n;
  }
}

template <typename T>
asio::awaitable<std::optional<T>> Http1Session::await_watched(asio::awaitable<T> work) {
  if (hung_up_) co_return std::nullopt;
  std::optional<T> result;
  cancel_on_hangup_ = true;
  try {
    result.emplace(co_await std::move(work));
  } catch (...) {
    result.reset();
  }
  cancel_on_hangup_ = false;
  if (hung_up_) result.reset();
  co_return result;
}

asio::awaitable<bool> Http1Session::write_whole(Response& response, std::string head, bool head_only) {
  const auto& body = std::get<std::string>(response.body);
  std::array<asio::const_buffer, 2> buffers{asio::buffer(head), asio::buffer(body)};
  std::span<const asio::const_buffer> to_send(buffers.data(), head_only ? 1 : 2);
  auto [ec, n] = co_await asio::async_write(socket_, to_send, asio::as_tuple(asio::use_awaitable));
  co_return !ec;
}

asio::awaitable<bool> Http1Session::write_streamed(Response& response, std::string head, bool head_only,
                                                   bool chunked) {
  auto source = std::move(std::get<std::unique_ptr<BodySource>>(response.body));
  if (head_only || !source) {
    source.reset();
    auto [ec, n] = co_await asio::async_write(socket_, asio::buffer(head), asio::as_tuple(asio::use_awaitable));
    co_return !ec;
  }
  // Every write takes all the pieces at hand: the head with the first chunk when that is ready,
  // the final chunk with the last one when the end is known by then: fewer writes, each sent at
  // once (the listener turns Nagle's algorithm off).
  static constexpr std::string_view kTrailer = "\r\n";
  static constexpr std::string_view kLastChunk = "0\r\n\r\n";
  OutgoingChunks out;
  for (;;) {
    std::optional<BodyPiece> piece = source->try_next();
    if (!piece) {
      // The head goes out at once: the client learns the status while the body is still to
      // come, and a body that breaks before its first chunk still leaves a reply that was cut.
      if (!head.empty()) {
        auto [ec, n] = co_await asio::async_write(socket_, asio::buffer(head), asio::as_tuple(asio::use_awaitable));
        head.clear();
        if (ec) {
          source.reset();
          co_return false;
        }
      }
      auto pull = source->next();
      piece = co_await await_watched(std::move(pull));
      // The client left: end here.
      if (!piece) {
        source.reset();
        co_return false;
      }
    }
    out.clear();
    enum class After { More, End, Cut } after = After::More;
    for (;;) {
      if (!piece->has_value()) {
        // The body broke: what came before it is sent, then the reply ends without the final chunk.
        after = After::Cut;
        break;
      }
      std::optional<std::string>& chunk = **piece;
      if (!chunk) {
        after = After::End;
        break;
      }
      if (!chunk->empty()) out.add(std::move(*chunk), chunked);  // an empty chunk would end the body
      if (out.full()) break;
      piece = source->try_next();
      if (!piece) break;
    }
    if (after != After::More) source.reset();
    std::vector<asio::const_buffer> buffers;
    buffers.reserve(out.size() * 3 + 2);
    if (!head.empty()) buffers.push_back(asio::buffer(head));
    out.append_buffers(buffers, chunked ? kTrailer : std::string_view());
    if (after == After::End && chunked) buffers.push_back(asio::buffer(kLastChunk));
    if (!buffers.empty()) {
      auto [ec, n] = co_await asio::async_write(socket_, buffers, asio::as_tuple(asio::use_awaitable));
      head.clear();
      // Sent pieces are not kept while the next one is awaited (an open stream may wait long).
      out.clear();
      if (ec) {
        source.reset();
        co_return false;
      }
    }
    if (after == After::End) co_return true;
    if (after == After::Cut) {
      // Without chunks, only a reset tells the client that the body did not end.
      if (!chunked) reset_on_close_ = true;
      co_return false;
    }
  }
}

void Http1Session::start_watch() {
  if (!serving_ || watch_waiting_ || stream_ended_ || buffer_.size() >= kReadAheadLimit) return;
  watch_waiting_ = true;
  socket_.async_wait(tcp::socket::wait_read,
                     asio::bind_cancellation_slot(watch_cancel_.slot(), WatchCompletion(watch_link_)));
}

void Http1Session::on_watch_ready(const boost::system::error_code& wait_error) {
  watch_waiting_ = false;
  boost::system::error_code ec = wait_error;
  if (!ec) ec = read_available(kReadAheadLimit - buffer_.size());
  if (!ec) {
    start_watch();
  } else if (ec != asio::error::operation_aborted) {
    // Nothing is read after this (with edge-triggered readiness, a second read after the end of
    // the stream would never complete): the requests already here are served from the buffer, and
    // the connection ends after them. A connection that failed has no one to answer.
    stream_ended_ = true;
    if (ec != asio::error::eof) buffer_.consume(buffer_.size());
    // The end of the stream counts as a hang-up too: a client that only shut down its sending
    // side looks the same as one that closed the connection, and closing is how clients give up.
    if (serving_) {
      hung_up_ = true;
      if (cancel_on_hangup_) serving_cancel_.emit(asio::cancellation_type::terminal);
    }
  }
  if (!watch_waiting_ && watch_waiter_) {
    auto waiter = std::exchange(watch_waiter_, nullptr);
    waiter();
  }
}

asio::awaitable<void> Http1Session::watch_settled() {
  if (!watch_waiting_) co_return;
  co_await wait_in(watch_waiter_);
}

void Http1Session::abandon_watch() {
  watch_waiting_ = false;
  // Taken out first: destroying the waiter destroys this session, member included.
  auto waiter = std::exchange(watch_waiter_, nullptr);
}

asio::awaitable<void> Http1Session::end_watch() {
  if (watch_waiting_) watch_cancel_.emit(asio::cancellation_type::terminal);
  co_await watch_settled();
}

Http1Session::ReadResult Http1Session::parse_buffered() {
  // What the parser still wants will never come. (Given no bytes, a put may report no error.)
  if (buffer_.size() == 0) return {bhttp::error::partial_message, 0};
  boost::system::error_code ec;
  const std::size_t used = parser_->put(buffer_.data(), ec);
  buffer_.consume(used);
  if (ec == bhttp::error::need_more) ec = bhttp::error::partial_message;
  return {ec, used};
}

asio::awaitable<bool> Http1Session::discard_rest_of_body() {
  // The handler did not read the whole body; it is read and dropped so that the next request can
  // be parsed.
  while (!parser_->is_done()) {
    auto piece = co_await read_body_chunk();
    if (!piece) co_return false;
  }
  co_return true;
}

}  // namespace quorvane::http
