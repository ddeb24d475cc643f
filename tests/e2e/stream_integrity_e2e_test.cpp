// Relayed bodies arrive whole: generated replies of many sizes, written by the upstream in pieces of
// many sizes, read through the running proxy over HTTP/1.1 and cleartext HTTP/2 by fast, slow,
// pausing and small-window readers, from an HTTP/1.1 upstream and from one that speaks HTTP/2 over
// TLS. Every exchange compares the SHA-256 of what the client got with what the upstream sent, and
// checks the byte count the relay logged and the usage it counted.

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <nghttp2/nghttp2.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "http_call.hpp"
#include "proxy_process.hpp"
#include "stand_in_peers.hpp"
#include "tls_http2_peer.hpp"

namespace quorvane::e2e {
namespace {

constexpr std::size_t KiB = 1024;
constexpr std::size_t MiB = 1024 * KiB;

enum class Reader {
  Fast,
  // About 4 MiB/s.
  RateLimited,
  // Stops reading for a second once some bytes came, then reads on: the peer's writes back up.
  Pausing,
  // HTTP/2: a 16 KiB initial stream window and the smallest frame size. HTTP/1.1: a small receive
  // buffer.
  SmallWindow,
};

const char* reader_name(Reader reader) {
  switch (reader) {
    case Reader::Fast: return "fast";
    case Reader::RateLimited: return "rate-limited";
    case Reader::Pausing: return "pausing";
    case Reader::SmallWindow: return "small-window";
  }
  return "?";
}

constexpr std::size_t kBytesPerSecond = 4 * MiB;
constexpr std::size_t kPauseAfter = 32 * KiB;
constexpr auto kPause = std::chrono::seconds(1);

// One request through the proxy and what came back of it.
struct Exchange {
  std::string model;
  std::string request_body;
  std::vector<std::pair<std::string, std::string>> headers{{"content-type", "application/json"}};

  long status = 0;
  std::size_t bytes = 0;
  Sha256 hash;
  std::string sha256;  // of the body received, once it ended
  bool ended_cleanly = false;
  std::string error;
  bool paused = false;
  // The longest time between two pieces of the body as the client read them.
  std::chrono::steady_clock::duration longest_gap{};
  std::optional<std::chrono::steady_clock::time_point> last_piece;

  void take(std::string_view data) {
    const auto now = std::chrono::steady_clock::now();
    if (last_piece) longest_gap = std::max(longest_gap, now - *last_piece);
    last_piece = now;
    hash.update(data);
    bytes += data.size();
  }
  void finish() { sha256 = hash.hex_digest(); }
};

std::string streamed_request(const std::string& model) {
  return R"({"model":")" + model + R"(","messages":[{"role":"user","content":"Explain the design"}],"stream":true})";
}

// Reads one exchange with libcurl over HTTP/1.1.
void curl_exchange(Exchange& exchange, const std::string& url, HttpVersion version, Reader reader) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  CURL* handle = curl.get();
  struct Context {
    Exchange* exchange;
    Reader reader;
  } context{&exchange, reader};
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_PROXY, "");
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(kWaitLimit.count()));
  curl_easy_setopt(handle, CURLOPT_HTTP_VERSION,
                   version == HttpVersion::Http2 ? CURL_HTTP_VERSION_2_PRIOR_KNOWLEDGE : CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(handle, CURLOPT_POSTFIELDS, exchange.request_body.data());
  curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(exchange.request_body.size()));
  curl_slist* list = curl_slist_append(nullptr, "Expect:");
  for (const auto& [name, value] : exchange.headers) list = curl_slist_append(list, (name + ": " + value).c_str());
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(list, &curl_slist_free_all);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &context);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* user) -> size_t {
    auto& c = *static_cast<Context*>(user);
    c.exchange->take({data, size * count});
    if (c.reader == Reader::Pausing && !c.exchange->paused && c.exchange->bytes >= kPauseAfter) {
      // Nothing is read meanwhile: the socket buffers fill and the proxy's writes wait.
      c.exchange->paused = true;
      std::this_thread::sleep_for(kPause);
    }
    return size * count;
  });
  if (reader == Reader::RateLimited)
    curl_easy_setopt(handle, CURLOPT_MAX_RECV_SPEED_LARGE, static_cast<curl_off_t>(kBytesPerSecond));
  if (reader == Reader::SmallWindow) {
    curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, 1024L);
    curl_easy_setopt(handle, CURLOPT_SOCKOPTFUNCTION, +[](void*, curl_socket_t fd, curlsocktype) -> int {
      int size = 4096;
      setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
      return CURL_SOCKOPT_OK;
    });
  }
  const CURLcode result = curl_easy_perform(handle);
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &exchange.status);
  exchange.ended_cleanly = result == CURLE_OK;
  if (result != CURLE_OK) exchange.error = curl_easy_strerror(result);
  exchange.finish();
}

// Exchanges over one kept-alive HTTP/1.1 connection on a plain socket, taking the body as each
// read brings it. Past its first few segments a connection's receiver acknowledges small ones late
// (delayed ACK), which is where a server's held-back write shows; libcurl's reading rarely leaves
// the server such a write to hold.
class KeptAliveReader {
 public:
  explicit KeptAliveReader(std::uint16_t port) : socket_(io_) {
    socket_.connect({boost::asio::ip::make_address("127.0.0.1"), port}, ec_);
    if (!ec_) socket_.set_option(boost::asio::ip::tcp::no_delay(true), ec_);
  }

  void exchange(Exchange& exchange) {
    namespace bhttp = boost::beast::http;
    std::string request = "POST /v1/chat/completions HTTP/1.1\r\nHost: integrity\r\ncontent-length: " +
                          std::to_string(exchange.request_body.size()) + "\r\n";
    for (const auto& [name, value] : exchange.headers) request += name + ": " + value + "\r\n";
    request += "\r\n" + exchange.request_body;
    if (!ec_) boost::asio::write(socket_, boost::asio::buffer(request), ec_);
    bhttp::response_parser<bhttp::string_body> parser;
    parser.body_limit(boost::none);
    std::size_t taken = 0;
    while (!ec_ && !parser.is_done()) {
      bhttp::read_some(socket_, buffer_, parser, ec_);
      const std::string& body = parser.get().body();
      if (body.size() > taken) exchange.take(std::string_view(body).substr(taken));
      taken = body.size();
    }
    exchange.status = parser.is_header_done() ? parser.get().result_int() : 0;
    exchange.ended_cleanly = parser.is_done();
    if (ec_) exchange.error = ec_.message();
    exchange.finish();
  }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
  boost::beast::flat_buffer buffer_;
  boost::system::error_code ec_;
};

// A cleartext HTTP/2 connection on nghttp2's client session, whose reader sets its own windows and
// frame size and reads at its own pace; several exchanges may share it.
class Http2Reader {
 public:
  Http2Reader(std::uint16_t port, Reader reader) : reader_(reader) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    // Window updates go out at once, as a browser's do, rather than waiting on delayed ACKs.
    int on = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

    nghttp2_session_callbacks* callbacks;
    nghttp2_session_callbacks_new(&callbacks);
    nghttp2_session_callbacks_set_on_header_callback(callbacks, &on_header);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, &on_data);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, &on_frame);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, &on_close);
    nghttp2_session_client_new(&session_, callbacks, this);
    nghttp2_session_callbacks_del(callbacks);

    const bool small = reader == Reader::SmallWindow;
    nghttp2_settings_entry settings[] = {
        {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, small ? 16u * 1024 : reader == Reader::Pausing ? 65535u : 1u << 20},
        {NGHTTP2_SETTINGS_MAX_FRAME_SIZE, 16384},
        {NGHTTP2_SETTINGS_ENABLE_PUSH, 0}};
    nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, 3);
    // The connection's window stays at its initial 64 KiB for the small and the pausing reader.
    if (reader == Reader::Fast || reader == Reader::RateLimited)
      nghttp2_session_set_local_window_size(session_, NGHTTP2_FLAG_NONE, 0, 16 << 20);
  }
  ~Http2Reader() {
    nghttp2_session_del(session_);
    if (fd_ >= 0) ::close(fd_);
  }
  Http2Reader(const Http2Reader&) = delete;
  Http2Reader& operator=(const Http2Reader&) = delete;

  void submit(Exchange& exchange) {
    std::vector<std::pair<std::string, std::string>> all = {
        {":method", "POST"}, {":path", "/v1/chat/completions"}, {":scheme", "http"}, {":authority", "integrity"}};
    all.insert(all.end(), exchange.headers.begin(), exchange.headers.end());
    std::vector<nghttp2_nv> nva;
    for (auto& [name, value] : all)
      nva.push_back({reinterpret_cast<std::uint8_t*>(name.data()), reinterpret_cast<std::uint8_t*>(value.data()),
                     name.size(), value.size(), NGHTTP2_NV_FLAG_NONE});
    auto stream = std::make_unique<Stream>(Stream{&exchange});
    nghttp2_data_provider provider{};
    provider.source.ptr = stream.get();
    provider.read_callback = &read_upload;
    const std::int32_t id = nghttp2_submit_request(session_, nullptr, nva.data(), nva.size(), &provider, nullptr);
    streams_.emplace(id, std::move(stream));
  }

  // Exchanges frames until every submitted stream has closed; false when the connection ended or
  // the wait limit passed first.
  bool run() {
    const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    const auto started = std::chrono::steady_clock::now();
    std::size_t received = 0;
    bool paused = false;
    std::array<std::uint8_t, 64 * 1024> buffer;
    while (connected_ && open_streams() > 0 && std::chrono::steady_clock::now() < deadline) {
      if (!send_all()) return false;
      if (reader_ == Reader::Pausing && !paused && received >= kPauseAfter) {
        paused = true;
        std::this_thread::sleep_for(kPause);
      }
      std::size_t want = buffer.size();
      if (reader_ == Reader::RateLimited) {
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        const double allowed = seconds * kBytesPerSecond - static_cast<double>(received);
        if (allowed < 4096) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          continue;
        }
        want = std::min<std::size_t>(4096, want);
      }
      pollfd pfd{fd_, POLLIN, 0};
      if (::poll(&pfd, 1, 50) <= 0) continue;
      const ssize_t n = ::recv(fd_, buffer.data(), want, 0);
      if (n <= 0) return false;
      received += static_cast<std::size_t>(n);
      if (nghttp2_session_mem_recv(session_, buffer.data(), static_cast<std::size_t>(n)) < 0) return false;
    }
    return open_streams() == 0;
  }

 private:
  struct Stream {
    Exchange* exchange;
    std::size_t uploaded = 0;
    bool end_stream = false;
    bool closed = false;
  };

  std::size_t open_streams() const {
    return std::count_if(streams_.begin(), streams_.end(), [](const auto& s) { return !s.second->closed; });
  }

  bool send_all() {
    for (;;) {
      const std::uint8_t* data;
      const ssize_t n = nghttp2_session_mem_send(session_, &data);
      if (n < 0) return false;
      if (n == 0) return true;
      for (ssize_t sent = 0; sent < n;) {
        const ssize_t written = ::send(fd_, data + sent, static_cast<std::size_t>(n - sent), MSG_NOSIGNAL);
        if (written <= 0) return false;
        sent += written;
      }
    }
  }

  Stream* stream(std::int32_t id) {
    auto found = streams_.find(id);
    return found == streams_.end() ? nullptr : found->second.get();
  }
  static Http2Reader& self(void* p) { return *static_cast<Http2Reader*>(p); }

  static ssize_t read_upload(nghttp2_session*, std::int32_t, std::uint8_t* buf, std::size_t length,
                             std::uint32_t* flags, nghttp2_data_source* source, void*) {
    auto& stream = *static_cast<Stream*>(source->ptr);
    const std::string& body = stream.exchange->request_body;
    const std::size_t n = std::min(length, body.size() - stream.uploaded);
    std::memcpy(buf, body.data() + stream.uploaded, n);
    stream.uploaded += n;
    if (stream.uploaded == body.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(n);
  }
  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name, std::size_t name_length,
                       const std::uint8_t* value, std::size_t value_length, std::uint8_t, void* p) {
    Stream* s = self(p).stream(frame->hd.stream_id);
    if (s && std::string_view(reinterpret_cast<const char*>(name), name_length) == ":status")
      s->exchange->status = std::stol(std::string(reinterpret_cast<const char*>(value), value_length));
    return 0;
  }
  static int on_data(nghttp2_session*, std::uint8_t, std::int32_t id, const std::uint8_t* data, std::size_t length,
                     void* p) {
    if (Stream* s = self(p).stream(id)) s->exchange->take({reinterpret_cast<const char*>(data), length});
    return 0;
  }
  static int on_frame(nghttp2_session*, const nghttp2_frame* frame, void* p) {
    Stream* s = self(p).stream(frame->hd.stream_id);
    if (s && (frame->hd.flags & NGHTTP2_FLAG_END_STREAM)) s->end_stream = true;
    return 0;
  }
  static int on_close(nghttp2_session*, std::int32_t id, std::uint32_t error_code, void* p) {
    if (Stream* s = self(p).stream(id)) {
      s->closed = true;
      s->exchange->ended_cleanly = s->end_stream && error_code == 0;
      if (error_code != 0) s->exchange->error = std::string("stream closed with ") + nghttp2_http2_strerror(error_code);
      s->exchange->finish();
    }
    return 0;
  }

  Reader reader_;
  int fd_ = -1;
  bool connected_ = false;
  nghttp2_session* session_ = nullptr;
  std::map<std::int32_t, std::unique_ptr<Stream>> streams_;
};

// The byte count of the relay's "Stream complete" line for `model`; nullopt when it did not come.
std::optional<std::size_t> logged_stream_bytes(ProxyProcess& proxy, const std::string& model) {
  const std::string start = "Stream complete (model=" + model + " elapsed=";
  if (!proxy.wait_for_out(start)) return std::nullopt;
  const std::string out = proxy.out();
  const auto line = out.find(start);
  const auto bytes = out.find(" bytes=", line);
  const auto end = out.find(')', bytes);
  if (bytes == std::string::npos || end == std::string::npos) return std::nullopt;
  return std::stoull(out.substr(bytes + 7, end - bytes - 7));
}

struct StreamCell {
  std::size_t total;
  std::size_t write_size;
  Reader reader;
  std::size_t streams = 1;
  // HTTP/2 upstream: END_STREAM on an empty DATA frame of its own, not on the one with the last bytes.
  bool end_apart = false;
};

class StreamIntegrityE2e : public ::testing::TestWithParam<HttpVersion> {
 protected:
  static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_DEFAULT); }
  void SetUp() override {
    proxy_ = start_proxy("server:\n  bind: \"127.0.0.1:0\"\n  upstream-url: \"" + upstream_.url("/v1") +
                         "\"\n  upstream-timeout-secs: 60\nllm:\n  endpoint: \"" + local_.url("/v1/chat/completions") +
                         "\"\n  timeout-secs: 5\n");
    ASSERT_NE(proxy_, nullptr);
  }
  void TearDown() override {
    if (HasFailure() && proxy_) std::fprintf(stderr, "proxy output (tail):\n%s\n", tail(proxy_->out()).c_str());
  }
  static std::string tail(const std::string& text) {
    return text.size() > 4000 ? text.substr(text.size() - 4000) : text;
  }
  bool http2() const { return GetParam() == HttpVersion::Http2; }
  std::string protocol() const { return http2() ? "h2" : "h1"; }

  // Runs the exchanges at once: on one HTTP/2 connection, or on one HTTP/1.1 connection each.
  void run(std::vector<std::unique_ptr<Exchange>>& exchanges, Reader reader) {
    if (!http2()) {
      std::vector<std::thread> threads;
      for (auto& exchange : exchanges)
        threads.emplace_back([&, e = exchange.get()] {
          curl_exchange(*e, proxy_->url("/v1/chat/completions"), HttpVersion::Http1, reader);
        });
      for (auto& thread : threads) thread.join();
    } else {
      // nghttp2's client for every HTTP/2 reader. libcurl 7.88's HTTP/2 client, read fast, now and
      // then keeps waiting after it has received the whole body and the frame that ends the stream
      // (the proxy's own record shows that frame sent), which would be its fault reported as ours.
      Http2Reader connection(proxy_->port(), reader);
      for (auto& exchange : exchanges) connection.submit(*exchange);
      EXPECT_TRUE(connection.run()) << "the HTTP/2 connection ended before its streams";
    }
  }

  // What the client got is what the upstream sent, and the relay logged and counted it so.
  void expect_whole(const Exchange& exchange, bool streamed) { expect_whole(exchange, streamed, upstream_); }
  template <typename Upstream>
  void expect_whole(const Exchange& exchange, bool streamed, const Upstream& upstream) {
    SCOPED_TRACE(exchange.model);
    EXPECT_EQ(exchange.status, 200);
    EXPECT_TRUE(exchange.ended_cleanly) << exchange.error;
    auto sent = upstream.wait_for_sent("\"model\":\"" + exchange.model + "\"", kWaitLimit);
    ASSERT_TRUE(sent && sent->sent) << "the upstream did not send the whole reply";
    EXPECT_EQ(exchange.bytes, sent->sent->bytes);
    EXPECT_EQ(exchange.sha256, sent->sent->sha256) << "received " << exchange.bytes << " of " << sent->sent->bytes;
    if (streamed) {
      EXPECT_EQ(logged_stream_bytes(*proxy_, exchange.model), exchange.bytes);
    }
    const auto stats = nlohmann::json::parse(http_call("GET", proxy_->url("/stats")).body, nullptr, false);
    ASSERT_TRUE(stats.contains("per_model")) << stats.dump();
    const auto& counted = stats["per_model"][exchange.model];
    EXPECT_EQ(counted.value("input_tokens", -1), static_cast<long>(sent->sent->prompt_tokens)) << counted.dump();
    EXPECT_EQ(counted.value("output_tokens", -1), static_cast<long>(sent->sent->completion_tokens)) << counted.dump();
  }

  // Each cell's exchanges at once, one cell after the other, from `upstream`; the model names, which
  // tell the exchanges apart, begin with `model_prefix`.
  template <typename Upstream>
  void run_cells(std::span<const StreamCell> cells, Upstream& upstream, const std::string& model_prefix);

  StandInPeer local_;
  StandInPeer upstream_;
  std::unique_ptr<ProxyProcess> proxy_;
};

// Every size, write size and reader appears; small write sizes go with small totals.
const StreamCell kStreamCells[] = {
    {0, 3 * KiB, Reader::Fast},
    {1, 1, Reader::SmallWindow},
    {16 * KiB - 1, 1, Reader::RateLimited},
    {64 * KiB - 1, 1, Reader::Fast},
    {64 * KiB + 1, 3 * KiB, Reader::SmallWindow},
    {64 * KiB + 1, 150 * KiB, Reader::Pausing},
    {1 * MiB, 3 * KiB, Reader::RateLimited},
    {1 * MiB, 150 * KiB, Reader::Pausing},
    {1 * MiB, 1 * MiB, Reader::SmallWindow},
    {8 * MiB, 150 * KiB, Reader::Fast},
    {8 * MiB, 1 * MiB, Reader::Pausing},
    {8 * MiB, 150 * KiB, Reader::SmallWindow},
    {1 * MiB, 150 * KiB, Reader::Fast, 10},
    {1 * MiB, 3 * KiB, Reader::SmallWindow, 10},
    {64 * KiB + 1, 1 * MiB, Reader::Pausing, 10},
};

// The proxy's own HTTP client reads the upstream's HTTP/2 here: each stream's end must reach the
// relay, however the reader paces the transfer and whichever frame carries END_STREAM.
const StreamCell kTlsHttp2UpstreamCells[] = {
    {8 * MiB, 150 * KiB, Reader::Fast},
    {8 * MiB, 150 * KiB, Reader::Fast, 1, true},
    {8 * MiB, 150 * KiB, Reader::RateLimited},
    {8 * MiB, 150 * KiB, Reader::Pausing, 1, true},
    {8 * MiB, 150 * KiB, Reader::SmallWindow},
    {1 * MiB, 150 * KiB, Reader::Fast, 10, true},
};

template <typename Upstream>
void StreamIntegrityE2e::run_cells(std::span<const StreamCell> cells, Upstream& upstream,
                                   const std::string& model_prefix) {
  PeerReply reply;
  reply.headers = {{"content-type", "text/event-stream"}};
  int cell_number = 0;
  for (const auto& cell : cells) {
    const std::string cell_name = "size " + std::to_string(cell.total) + ", writes of " +
                                  std::to_string(cell.write_size) + ", " + reader_name(cell.reader) + " reader, " +
                                  std::to_string(cell.streams) + " at once" + (cell.end_apart ? ", ended apart" : "");
    SCOPED_TRACE(cell_name);
    reply.generated = GeneratedBody{cell.total, cell.write_size, true};
    upstream.set_reply(reply);
    if constexpr (requires { upstream.end_streams_apart(true); }) upstream.end_streams_apart(cell.end_apart);
    std::vector<std::unique_ptr<Exchange>> exchanges;
    for (std::size_t i = 0; i < cell.streams; ++i) {
      auto exchange = std::make_unique<Exchange>();
      exchange->model = model_prefix + protocol() + "-" + std::to_string(cell_number) + "-" + std::to_string(i);
      exchange->request_body = streamed_request(exchange->model);
      exchanges.push_back(std::move(exchange));
    }
    run(exchanges, cell.reader);
    for (const auto& exchange : exchanges) expect_whole(*exchange, true, upstream);
    ++cell_number;
    if (HasFailure()) break;  // the later cells would only repeat the output
  }
}

TEST_P(StreamIntegrityE2e, StreamedRepliesArriveWhole) { run_cells(kStreamCells, upstream_, "integrity-"); }

TEST_P(StreamIntegrityE2e, StreamedRepliesFromAnHttp2TlsUpstreamArriveWhole) {
  TlsHttp2Peer upstream;
  // The proxy trusts the stand-in's certificate as OpenSSL's default store would be told to.
  proxy_ = start_proxy("server:\n  bind: \"127.0.0.1:0\"\n  upstream-url: \"" + upstream.url("/v1") +
                           "\"\n  upstream-timeout-secs: 60\nllm:\n  endpoint: \"" +
                           local_.url("/v1/chat/completions") + "\"\n  timeout-secs: 5\n",
                       ProcessOptions{.env = {{"SSL_CERT_FILE", upstream.certificate_file().string()}}});
  ASSERT_NE(proxy_, nullptr);
  run_cells(kTlsHttp2UpstreamCells, upstream, "integrity-tls-h2-");
}

TEST_P(StreamIntegrityE2e, LargeNonStreamedBodiesArriveWhole) {
  // An 8 MiB reply on the bypass road, fast and through a small window.
  PeerReply reply;
  reply.generated = GeneratedBody{8 * MiB, 150 * KiB, false};
  upstream_.set_reply(reply);
  for (Reader reader : {Reader::Fast, Reader::SmallWindow}) {
    SCOPED_TRACE(reader_name(reader));
    std::vector<std::unique_ptr<Exchange>> exchanges;
    exchanges.push_back(std::make_unique<Exchange>());
    auto& exchange = *exchanges.back();
    exchange.model = std::string("integrity-bypass-") + protocol() + "-" + reader_name(reader);
    exchange.request_body = R"({"model":")" + exchange.model + R"(","messages":[{"role":"user","content":"hi"}]})";
    exchange.headers.push_back({"x-quorvane-bypass", "true"});
    run(exchanges, reader);
    expect_whole(exchange, false);
  }

  // A request body of the largest size taken (2 MiB), uploaded by a small-window client: the
  // upstream receives it byte for byte.
  reply.generated = GeneratedBody{64 * KiB, 3 * KiB, false};
  upstream_.set_reply(reply);
  std::vector<std::unique_ptr<Exchange>> exchanges;
  exchanges.push_back(std::make_unique<Exchange>());
  auto& upload = *exchanges.back();
  upload.model = "integrity-upload-" + protocol();
  const std::string head = R"({"model":")" + upload.model + R"(","messages":[{"role":"user","content":")";
  const std::string tail = R"("}]})";
  std::string text;
  for (std::size_t i = 0; text.size() < 2 * MiB - head.size() - tail.size(); ++i) text += std::to_string(i) + " ";
  text.resize(2 * MiB - head.size() - tail.size());
  upload.request_body = head + text + tail;
  ASSERT_EQ(upload.request_body.size(), 2 * MiB);
  upload.headers.push_back({"x-quorvane-bypass", "true"});
  run(exchanges, Reader::SmallWindow);
  expect_whole(upload, false);
  auto received = upstream_.wait_for_sent("\"model\":\"" + upload.model + "\"", kWaitLimit);
  ASSERT_TRUE(received);
  EXPECT_EQ(received->body.size(), upload.request_body.size());
  EXPECT_EQ(received->body_sha256, sha256_hex(upload.request_body));
}

TEST_P(StreamIntegrityE2e, StreamedPiecesAreNotHeldBack) {
  // The upstream writes a whole stream of small events at once: the head with the first event,
  // then the rest. The proxy relays it in pieces as they arrive, most of them smaller than a
  // loopback segment: a piece held back by the
  // proxy's socket until the client acknowledges the one before shows as a pause of tens of
  // milliseconds (the client's delayed ACK, 40 ms at the least on Linux) between two of the
  // client's reads. Loose bound: no pause near that, with room for a loaded machine.
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's own pauses under a parallel run are longer than the bound; "
                  "ConnectionsSendSmallWritesAtOnce checks the cause in this build";
#endif
  constexpr std::size_t kRounds = 50;
  // Streams side by side, on kept-alive connections: one HTTP/1.1 connection each, or one HTTP/2
  // connection for all.
  constexpr std::size_t kAtOnce = 4;
  constexpr auto kStall = std::chrono::milliseconds(35);
  PeerReply reply;
  reply.headers = {{"content-type", "text/event-stream"}};
  reply.generated = GeneratedBody{500 * 200, 200, true, 200};
  upstream_.set_reply(reply);
  std::vector<std::unique_ptr<KeptAliveReader>> connections;
  for (std::size_t i = 0; i < kAtOnce && !http2(); ++i)
    connections.push_back(std::make_unique<KeptAliveReader>(proxy_->port()));
  for (std::size_t round = 0; round < kRounds; ++round) {
    std::vector<std::unique_ptr<Exchange>> exchanges;
    for (std::size_t i = 0; i < kAtOnce; ++i) {
      exchanges.push_back(std::make_unique<Exchange>());
      exchanges.back()->model = "held-back-" + protocol() + "-" + std::to_string(round) + "-" + std::to_string(i);
      exchanges.back()->request_body = streamed_request(exchanges.back()->model);
    }
    if (http2()) {
      run(exchanges, Reader::Fast);
    } else {
      std::vector<std::thread> readers;
      for (std::size_t i = 0; i < kAtOnce; ++i)
        readers.emplace_back([&, i] { connections[i]->exchange(*exchanges[i]); });
      for (auto& reader : readers) reader.join();
    }
    for (const auto& exchange : exchanges) {
      expect_whole(*exchange, true);
      EXPECT_LT(exchange->longest_gap, kStall)
          << exchange->model << ": a pause of "
          << std::chrono::duration_cast<std::chrono::microseconds>(exchange->longest_gap).count()
          << " us between two reads";
    }
    if (HasFailure()) break;
  }
}

// The cause of the pauses above, looked at directly, whatever the machine's load: every connection
// the proxy holds, the client's and its own to the upstream, sends small writes at once
// (TCP_NODELAY). The proxy's sockets are borrowed through a pidfd, as a debugger would.
TEST_P(StreamIntegrityE2e, ConnectionsSendSmallWritesAtOnce) {
  PeerReply reply;
  reply.headers = {{"content-type", "text/event-stream"}};
  reply.generated = GeneratedBody{4 * KiB, 200, true};
  upstream_.set_reply(reply);
  Exchange exchange;
  exchange.model = "small-writes-" + protocol();
  exchange.request_body = streamed_request(exchange.model);
  // The connections stay open after the exchange: the client's kept alive, the upstream's pooled.
  std::optional<KeptAliveReader> http1;
  std::optional<Http2Reader> http2_reader;
  if (http2()) {
    http2_reader.emplace(proxy_->port(), Reader::Fast);
    http2_reader->submit(exchange);
    ASSERT_TRUE(http2_reader->run());
  } else {
    http1.emplace(proxy_->port());
    http1->exchange(exchange);
  }
  expect_whole(exchange, true);

  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, proxy_->pid(), 0));
  ASSERT_GE(pidfd, 0) << std::strerror(errno);
  std::map<std::uint16_t, bool> by_peer_port;  // the peer's port: the client's, or the upstream's
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(proxy_->pid()) + "/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    const int borrowed = static_cast<int>(::syscall(SYS_pidfd_getfd, pidfd, fd, 0));
    if (borrowed < 0) continue;
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    int type = 0;
    socklen_t type_length = sizeof type;
    if (::getsockopt(borrowed, SOL_SOCKET, SO_TYPE, &type, &type_length) == 0 && type == SOCK_STREAM &&
        ::getpeername(borrowed, reinterpret_cast<sockaddr*>(&peer), &length) == 0 && peer.sin_family == AF_INET) {
      int on = 0;
      socklen_t on_length = sizeof on;
      ::getsockopt(borrowed, IPPROTO_TCP, TCP_NODELAY, &on, &on_length);
      by_peer_port[ntohs(peer.sin_port)] = on != 0;
    }
    ::close(borrowed);
  }
  ::close(pidfd);
  const std::uint16_t upstream_port = upstream_.port();
  const auto upstream = by_peer_port.find(upstream_port);
  ASSERT_NE(upstream, by_peer_port.end()) << "no connection to the upstream";
  EXPECT_TRUE(upstream->second) << "the connection to the upstream";
  bool client_seen = false;
  for (const auto& [port, on] : by_peer_port) {
    if (port == upstream_port) continue;
    client_seen = true;
    EXPECT_TRUE(on) << "the connection from the client's port " << port;
  }
  EXPECT_TRUE(client_seen) << "no connection from the client";
}

INSTANTIATE_TEST_SUITE_P(BothProtocols, StreamIntegrityE2e,
                         ::testing::Values(HttpVersion::Http1, HttpVersion::Http2),
                         [](const auto& info) { return info.param == HttpVersion::Http2 ? "Http2" : "Http1"; });

}  // namespace
}  // namespace quorvane::e2e
