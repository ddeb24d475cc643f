#pragma once
// Shared fixtures of the HTTP server tests: a server on a loopback port, blocking clients for both
// protocols (the HTTP/2 one built on nghttp2's client session, so tests can hold back window
// updates or walk away mid-stream), and body sources a test can feed, fail or watch.

// GCC 12 reports a false maybe-uninitialized inside Beast's parser under the sanitizers.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <gtest/gtest.h>
#include <nghttp2/nghttp2.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/http/body_source.hpp"
#include "platform/http/server/handler.hpp"
#include "platform/http/server/listener.hpp"
#include "platform/http/service/body_collector.hpp"
#include "platform/runtime/runtime.hpp"
#include "support/wait.hpp"

namespace quorvane::http::testing {

namespace asio = boost::asio;
using namespace std::chrono_literals;

using quorvane::testing::eventually;
using quorvane::testing::Watched;

// Runs one coroutine to its end on a private io_context (for tests without sockets).
template <typename T>
T run_coroutine(asio::awaitable<T> task) {
  asio::io_context context;
  auto future = asio::co_spawn(context, std::move(task), asio::use_future);
  context.run();
  return future.get();
}

class TestServer {
 public:
  explicit TestServer(Handler handler, unsigned threads = 2) {
    runtime_ = std::move(*Runtime::create(threads));
    auto listener = Listener::bind(*runtime_, {asio::ip::make_address("127.0.0.1"), 0});
    EXPECT_TRUE(listener.has_value());
    listener_ = std::make_unique<Listener>(std::move(*listener));
    port_ = listener_->local_endpoint().port();
    asio::co_spawn(runtime_->context(), listener_->serve(std::move(handler)), asio::detached);
  }
  ~TestServer() {
    listener_->close();
    runtime_->stop();
    listener_.reset();
  }
  std::uint16_t port() const { return port_; }

 private:
  std::unique_ptr<Runtime> runtime_;
  std::unique_ptr<Listener> listener_;
  std::uint16_t port_ = 0;
};

class TestFailure final : public HttpFailure {
 public:
  explicit TestFailure(std::string text) : text_(std::move(text)) {}
  std::string display() const override { return text_; }
  std::vector<std::string> causes() const override { return {}; }
  std::string debug() const override { return text_; }
  bool is_connect() const override { return false; }
  bool is_timeout() const override { return false; }
  bool is_request_body() const override { return false; }
  bool is_decode() const override { return true; }

 private:
  std::string text_;
};

// The test thread's end of a FedSource: what to send next, and what became of the source.
class Feed {
 public:
  using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code, std::string)>;

  void push(std::string chunk) { send({}, std::move(chunk)); }
  void end() { send(asio::error::eof, {}); }
  void fail() { send(asio::error::broken_pipe, {}); }

  bool attached() const { return attached_.load(); }
  bool destroyed() const { return destroyed_.load(); }
  int pulls() const { return pulls_.load(); }
  // Waits until the server has let go of the source; false when it kept it.
  bool wait_destroyed() const { return destroyed_.wait_for(true); }

 private:
  friend class FedSource;
  void send(boost::system::error_code ec, std::string chunk) {
    EXPECT_TRUE(attached_.wait_for(true));
    std::shared_ptr<Channel> channel;
    {
      std::lock_guard lock(mutex_);
      channel = channel_;
    }
    if (channel) {
      EXPECT_TRUE(channel->try_send(ec, std::move(chunk)));
    }
  }

  std::mutex mutex_;
  std::shared_ptr<Channel> channel_;
  Watched<bool> attached_{false};
  Watched<bool> destroyed_{false};
  std::atomic<int> pulls_{0};
};

// A body source whose chunks, end and failure come from the test thread through a Feed.
class FedSource final : public BodySource {
 public:
  FedSource(std::shared_ptr<Feed> feed, const asio::any_io_executor& executor) : feed_(std::move(feed)) {
    channel_ = std::make_shared<Feed::Channel>(executor, 64);
    std::lock_guard lock(feed_->mutex_);
    feed_->channel_ = channel_;
    feed_->attached_.store(true);
  }
  ~FedSource() override {
    {
      std::lock_guard lock(feed_->mutex_);
      feed_->channel_.reset();
    }
    feed_->destroyed_.store(true);
  }
  asio::awaitable<BodyPiece> next() override {
    ++feed_->pulls_;
    auto [ec, chunk] = co_await channel_->async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec == asio::error::eof) co_return std::optional<std::string>{};
    if (ec) co_return std::unexpected(std::make_unique<TestFailure>("the feed broke"));
    co_return std::optional<std::string>(std::move(chunk));
  }

 private:
  std::shared_ptr<Feed> feed_;
  std::shared_ptr<Feed::Channel> channel_;
};

struct PullCounter {
  Watched<long> pulls{0};
  Watched<int> live{0};
};

// Yields 64 KiB chunks for ever, as fast as it is pulled.
class EndlessSource final : public BodySource {
 public:
  explicit EndlessSource(std::shared_ptr<PullCounter> counter) : counter_(std::move(counter)) { ++counter_->live; }
  ~EndlessSource() override { --counter_->live; }
  asio::awaitable<BodyPiece> next() override {
    ++counter_->pulls;
    co_return std::optional<std::string>(std::string(64 * 1024, 'x'));
  }

 private:
  std::shared_ptr<PullCounter> counter_;
};

// Pieces that are all at hand from the start, as a client body source that has buffered them:
// each pull, waiting or not, takes the next, then the end or a failure.
class AtHandSource final : public BodySource {
 public:
  AtHandSource(std::vector<std::string> pieces, bool fail_at_end)
      : pieces_(pieces.begin(), pieces.end()), fail_at_end_(fail_at_end) {}
  asio::awaitable<BodyPiece> next() override { co_return take(); }
  std::optional<BodyPiece> try_next() override { return take(); }

 private:
  BodyPiece take() {
    if (!pieces_.empty()) {
      std::string piece = std::move(pieces_.front());
      pieces_.pop_front();
      return std::optional<std::string>(std::move(piece));
    }
    if (fail_at_end_) return std::unexpected(std::make_unique<TestFailure>("the source broke"));
    return std::optional<std::string>{};
  }
  std::deque<std::string> pieces_;
  bool fail_at_end_;
};

// Answers "<method> <target> <body>" with a few reply headers to check; on "/size", only the
// body's length.
inline Handler echo_handler() {
  return [](Request& request) -> asio::awaitable<Response> {
    auto body = co_await collect_body(request, 1 << 30);
    if (request.path() == "/size")
      co_return Response::whole(200, "text/plain", std::to_string(body ? body->size() : 0));
    std::string text = request.method() + " " + request.target() + " " + (body ? *body : "<broken>");
    Response response = Response::whole(200, "text/plain", std::move(text));
    response.headers.add("x-first", std::string(request.headers().get("x-test").value_or("")));
    response.headers.add("x-count", std::to_string(request.headers().get_all("x-test").size()));
    co_return response;
  };
}

// A handler whose reply streams from a new FedSource per request, published through `feed`.
inline Handler fed_stream_handler(std::shared_ptr<Feed> feed) {
  return [feed](Request&) -> asio::awaitable<Response> {
    auto executor = co_await asio::this_coro::executor;
    Response response = Response::streamed(200, std::make_unique<FedSource>(feed, executor));
    response.headers.add("content-type", "text/event-stream");
    co_return response;
  };
}

// A blocking HTTP/1.1 client on its own io_context; reads give up after a few seconds.
class Http1Client {
 public:
  explicit Http1Client(std::uint16_t port) : socket_(context_) {
    socket_.connect({asio::ip::make_address("127.0.0.1"), port});
    timeval timeout{5, 0};
    setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }
  void send(std::string_view bytes) { asio::write(socket_, asio::buffer(bytes)); }

  using Reply = boost::beast::http::response<boost::beast::http::string_body>;
  // One reply; std::nullopt when the connection ended or broke first.
  std::optional<Reply> read_reply(bool head_request = false) {
    boost::beast::http::response_parser<boost::beast::http::string_body> parser;
    parser.body_limit(boost::none);
    parser.skip(head_request);
    boost::system::error_code ec;
    boost::beast::http::read(socket_, buffer_, parser, ec);
    if (ec) return std::nullopt;
    return parser.release();
  }
  // The raw bytes until the server closes (or the read times out).
  std::string read_to_end() {
    std::string all;
    boost::system::error_code ec;
    std::array<char, 4096> piece;
    auto buffered = buffer_.data();
    all.append(static_cast<const char*>(buffered.data()), buffered.size());
    buffer_.consume(buffered.size());
    for (;;) {
      std::size_t n = socket_.read_some(asio::buffer(piece), ec);
      if (ec) break;
      all.append(piece.data(), n);
    }
    last_error_ = ec;
    return all;
  }
  // Reads until `marker` has arrived; returns everything read so far.
  std::string read_until(std::string_view marker) {
    boost::system::error_code ec;
    std::array<char, 4096> piece;
    while (received_.find(marker) == std::string::npos) {
      std::size_t n = socket_.read_some(asio::buffer(piece), ec);
      if (ec) break;
      received_.append(piece.data(), n);
    }
    return received_;
  }
  boost::system::error_code last_error() const { return last_error_; }
  void close() {
    boost::system::error_code ignored;
    socket_.close(ignored);
  }

 private:
  asio::io_context context_;
  asio::ip::tcp::socket socket_;
  boost::beast::flat_buffer buffer_;
  std::string received_;
  boost::system::error_code last_error_;
};

// A blocking HTTP/2 client over nghttp2's client session.
class Http2Client {
 public:
  struct StreamResult {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<std::string> chunks;
    bool closed = false;
    std::uint32_t error_code = 0;  // of the close: 0 for a normal end
    bool end_stream = false;       // END_STREAM seen from the server
    std::string body() const {
      std::string all;
      for (const auto& c : chunks) all += c;
      return all;
    }
    std::optional<std::string> header(std::string_view name) const {
      for (const auto& [n, v] : headers)
        if (n == name) return v;
      return std::nullopt;
    }
  };

  // `window` is the stream window this client offers; with `auto_window` off it is never
  // reopened, so the server can send at most that much per stream.
  explicit Http2Client(std::uint16_t port, std::int32_t window = 1 << 20, bool auto_window = true)
      : socket_(context_) {
    socket_.connect({asio::ip::make_address("127.0.0.1"), port});
    socket_.non_blocking(true);
    nghttp2_session_callbacks* callbacks;
    nghttp2_session_callbacks_new(&callbacks);
    nghttp2_session_callbacks_set_on_header_callback(callbacks, &on_header);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, &on_data);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, &on_frame);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, &on_close);
    nghttp2_option* options;
    nghttp2_option_new(&options);
    if (!auto_window) nghttp2_option_set_no_auto_window_update(options, 1);
    nghttp2_session_client_new2(&session_, callbacks, this, options);
    nghttp2_option_del(options);
    nghttp2_session_callbacks_del(callbacks);
    nghttp2_settings_entry settings[] = {{NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, static_cast<std::uint32_t>(window)},
                                         {NGHTTP2_SETTINGS_ENABLE_PUSH, 0}};
    nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, 2);
  }
  ~Http2Client() { nghttp2_session_del(session_); }

  std::int32_t submit(std::string method, std::string path,
                      std::vector<std::pair<std::string, std::string>> headers = {},
                      std::optional<std::string> body = std::nullopt) {
    std::vector<std::pair<std::string, std::string>> all = {
        {":method", std::move(method)}, {":path", std::move(path)}, {":scheme", "http"}, {":authority", "test"}};
    for (auto& h : headers) all.push_back(std::move(h));
    std::vector<nghttp2_nv> nva;
    for (auto& [n, v] : all)
      nva.push_back({reinterpret_cast<std::uint8_t*>(n.data()), reinterpret_cast<std::uint8_t*>(v.data()),
                     n.size(), v.size(), NGHTTP2_NV_FLAG_NONE});
    auto upload = std::make_shared<Upload>();
    nghttp2_data_provider provider{};
    if (body) {
      upload->data = std::move(*body);
      provider.source.ptr = upload.get();
      provider.read_callback = &read_upload;
    }
    std::int32_t id = nghttp2_submit_request(session_, nullptr, nva.data(), nva.size(), body ? &provider : nullptr,
                                             nullptr);
    uploads_[id] = upload;
    streams[id];
    return id;
  }

  // Exchanges bytes until `done` holds; false on timeout or when the connection ended first.
  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 5000ms) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (!flush()) return done();
      if (done()) return true;
      if (connection_closed) return false;
      if (std::chrono::steady_clock::now() > deadline) return false;
      pollfd pfd{socket_.native_handle(), POLLIN, 0};
      if (::poll(&pfd, 1, 10) > 0) {
        std::array<std::uint8_t, 65536> buffer;
        boost::system::error_code ec;
        std::size_t n = socket_.read_some(asio::buffer(buffer), ec);
        if (ec == asio::error::would_block) continue;
        if (ec) {
          connection_closed = true;
          continue;
        }
        if (nghttp2_session_mem_recv(session_, buffer.data(), n) < 0) connection_closed = true;
      }
    }
  }
  bool finish(std::int32_t id, std::chrono::milliseconds limit = 5000ms) {
    return pump_until([&] { return streams[id].closed; }, limit);
  }
  void consume(std::int32_t id, std::size_t n) { nghttp2_session_consume(session_, id, n); }
  void reset(std::int32_t id) { nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, id, NGHTTP2_CANCEL); }
  // Sends whatever is queued, without waiting for anything.
  bool flush() {
    for (;;) {
      const std::uint8_t* data;
      ssize_t n = nghttp2_session_mem_send(session_, &data);
      if (n <= 0) return n == 0;
      std::size_t sent = 0;
      while (sent < static_cast<std::size_t>(n)) {
        boost::system::error_code ec;
        sent += socket_.write_some(asio::buffer(data + sent, n - sent), ec);
        if (ec == asio::error::would_block) {
          pollfd pfd{socket_.native_handle(), POLLOUT, 0};
          ::poll(&pfd, 1, 10);
        } else if (ec) {
          connection_closed = true;
          return false;
        }
      }
    }
  }
  void close() {
    boost::system::error_code ignored;
    socket_.close(ignored);
  }

  std::map<std::int32_t, StreamResult> streams;
  bool connection_closed = false;

 private:
  struct Upload {
    std::string data;
    std::size_t offset = 0;
  };
  static Http2Client& self(void* p) { return *static_cast<Http2Client*>(p); }
  static ssize_t read_upload(nghttp2_session*, std::int32_t, std::uint8_t* buf, std::size_t length,
                             std::uint32_t* flags, nghttp2_data_source* source, void*) {
    auto* upload = static_cast<Upload*>(source->ptr);
    std::size_t n = std::min(length, upload->data.size() - upload->offset);
    std::memcpy(buf, upload->data.data() + upload->offset, n);
    upload->offset += n;
    if (upload->offset == upload->data.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(n);
  }
  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name, std::size_t nlen,
                       const std::uint8_t* value, std::size_t vlen, std::uint8_t, void* p) {
    auto& s = self(p).streams[frame->hd.stream_id];
    std::string n(reinterpret_cast<const char*>(name), nlen), v(reinterpret_cast<const char*>(value), vlen);
    if (n == ":status")
      s.status = std::stoi(v);
    else
      s.headers.emplace_back(n, v);
    return 0;
  }
  static int on_data(nghttp2_session*, std::uint8_t, std::int32_t id, const std::uint8_t* data, std::size_t len,
                     void* p) {
    self(p).streams[id].chunks.emplace_back(reinterpret_cast<const char*>(data), len);
    return 0;
  }
  static int on_frame(nghttp2_session*, const nghttp2_frame* frame, void* p) {
    if (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) self(p).streams[frame->hd.stream_id].end_stream = true;
    return 0;
  }
  static int on_close(nghttp2_session*, std::int32_t id, std::uint32_t error_code, void* p) {
    auto& s = self(p).streams[id];
    s.closed = true;
    s.error_code = error_code;
    return 0;
  }

  asio::io_context context_;
  asio::ip::tcp::socket socket_;
  nghttp2_session* session_ = nullptr;
  std::map<std::int32_t, std::shared_ptr<Upload>> uploads_;
};

}  // namespace quorvane::http::testing

// Raw HTTP/2 frames over a blocking socket, for clients that break rules nghttp2's client session
// keeps (it never sends more streams than the server allows, and always acknowledges settings).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <string_view>

namespace quorvane::http::testing::raw_h2 {

inline constexpr std::string_view kPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
inline constexpr std::uint8_t kData = 0, kHeaders = 1, kRstStream = 3, kSettings = 4, kPing = 6, kGoaway = 7;
inline constexpr std::uint8_t kEndStream = 1, kAck = 1, kEndHeaders = 4;

inline std::string frame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream_id, std::string_view payload) {
  std::string bytes;
  for (int shift = 16; shift >= 0; shift -= 8) bytes += static_cast<char>(payload.size() >> shift);
  bytes += static_cast<char>(type);
  bytes += static_cast<char>(flags);
  for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>(stream_id >> shift);
  bytes += payload;
  return bytes;
}

// GET http://x{path} as a header block that leaves the header table alone, so one block serves
// every stream: method and scheme from the static table, path and authority as literals that are
// not indexed. `path` is shorter than 127 bytes.
inline std::string get_block(std::string_view path) {
  std::string block = "\x82\x86\x04";
  block += static_cast<char>(path.size());
  block += path;
  block += "\x01\x01x";
  return block;
}

struct Frame {
  std::uint8_t type = 0;
  std::uint8_t flags = 0;
  std::uint32_t stream_id = 0;
  std::string payload;
  // The 32-bit value at `offset` of the payload (a reset's or GOAWAY's error code, a setting).
  std::uint32_t u32(std::size_t offset) const {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<std::uint8_t>(payload[offset + i]);
    return value;
  }
};

// A loopback connection; reads give up after a few seconds.
inline int connect_loopback(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  timeval timeout{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

inline bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The next frame; std::nullopt when the connection ended or the read timed out.
inline std::optional<Frame> read_frame(int fd) {
  auto read_exactly = [fd](std::string& into, std::size_t n) {
    into.resize(n);
    for (std::size_t got = 0; got < n;) {
      ssize_t r = ::recv(fd, into.data() + got, n - got, 0);
      if (r <= 0) return false;
      got += static_cast<std::size_t>(r);
    }
    return true;
  };
  std::string head;
  if (!read_exactly(head, 9)) return std::nullopt;
  auto byte = [&](int i) { return static_cast<std::uint8_t>(head[i]); };
  Frame frame;
  std::size_t length = std::size_t{byte(0)} << 16 | std::size_t{byte(1)} << 8 | byte(2);
  frame.type = byte(3);
  frame.flags = byte(4);
  frame.stream_id = (std::uint32_t{byte(5)} << 24 | std::uint32_t{byte(6)} << 16 | std::uint32_t{byte(7)} << 8 | byte(8)) &
                    0x7fffffffu;
  if (!read_exactly(frame.payload, length)) return std::nullopt;
  return frame;
}

}  // namespace quorvane::http::testing::raw_h2
