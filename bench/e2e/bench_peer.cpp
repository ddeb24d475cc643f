// A stand-in chat-completions server for the end-to-end benchmarks and the soak: HTTP/1.1 on
// loopback, answering at once with fixed bytes. Serves as the upstream and as the local model
// server alike (the same answer is a valid classification verdict).
//
//   non-streamed request          -> 200, a chat completion whose content is a classification
//   body holding "stream":true    -> 200 event stream: --events events of --event-size bytes each
//                                    (the last one carries usage), then "data: [DONE]"
// Markers anywhere in a streamed request's body change the stream (used by the soak):
//   #peer-hold  first event, then silence until the reader goes away (open-stream memory)
//   #peer-cut   a random number of events, then the connection is cut without the last chunk
//   #peer-slow  the events 2 ms apart (clients that leave mid-stream, slow readers)
//   #peer-size=N #peer-id=T  events of their own content (drawn from T) up to N bytes, written
//               150 KiB at a time; once all is written, GET /__peer/sent/T answers
//               {"bytes":..,"sha256":".."} for checking what the reader got
//   #peer-events=N [#peer-pace=MS]  N token events, each written on its own MS apart (all in one
//               write without a pace), each stamped with its send time ("t": CLOCK_MONOTONIC in
//               ns, 19 digits), the last with usage; then an event {"digest":".."}, the SHA-256 of
//               every event before it with the stamp's digits as zeros, so that a reader can check
//               the stream whole and measure each event's delay (paced streams, large bodies)
// A marker in any request's body:
//   #peer-delay=MS  the reply head waits that long (clients that leave before it)
// GET /__peer/stats answers {"requests":..,"streams":..,"open_streams":..,"abandoned":..}.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <openssl/evp.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

namespace {

struct Options {
  unsigned short port = 0;
  unsigned threads = 2;
  int events = 500;
  int event_size = 200;
};

struct Counters {
  std::atomic<long> requests{0};
  std::atomic<long> streams{0};
  std::atomic<long> open_streams{0};
  std::atomic<long> abandoned{0};
};

std::string chunk(std::string_view data) {
  char size[16];
  auto [end, ec] = std::to_chars(size, size + sizeof size, data.size(), 16);
  std::string out(size, end);
  out += "\r\n";
  out += data;
  out += "\r\n";
  return out;
}

// One event of exactly `size` bytes (at least the frame's own length).
std::string event(int index, int size, bool usage) {
  std::string head = usage ? R"(data: {"id":"chatcmpl-peer","object":"chat.completion.chunk","created":1,"model":"peer","choices":[],"usage":{"prompt_tokens":12,"completion_tokens":)" +
                                 std::to_string(index) + R"(,"total_tokens":)" + std::to_string(index + 12) + R"(},"pad":")"
                           : R"(data: {"id":"chatcmpl-peer","object":"chat.completion.chunk","created":1,"model":"peer","choices":[{"index":0,"delta":{"content":")";
  std::string tail = usage ? "\"}\n\n" : "\"},\"finish_reason\":null}]}\n\n";
  const int pad = size - static_cast<int>(head.size() + tail.size());
  return head + std::string(pad > 0 ? pad : 0, 'x') + tail;
}

struct Replies {
  std::string completion;      // whole non-streamed reply, head and body
  std::string stream_head;     // reply head of an event stream
  std::vector<std::string> event_chunks;  // each event framed as one HTTP chunk
  std::string stream_rest;     // every chunk after the first, [DONE] and the last chunk

  explicit Replies(const Options& options) {
    const std::string body =
        R"({"id":"chatcmpl-peer","object":"chat.completion","created":1,"model":"peer","choices":[{"index":0,"message":{"role":"assistant","content":"{\"intent\": \"ARCHITECTURE\", \"confidence\": 0.9, \"reasoning\": \"peer\"}"},"finish_reason":"stop"}],"usage":{"prompt_tokens":12,"completion_tokens":20,"total_tokens":32}})";
    completion = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nx-request-id: peer-1\r\nContent-Length: " +
                 std::to_string(body.size()) + "\r\n\r\n" + body;
    stream_head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (int i = 0; i < options.events; ++i)
      event_chunks.push_back(chunk(event(i, options.event_size, i + 1 == options.events)));
    for (std::size_t i = 1; i < event_chunks.size(); ++i) stream_rest += event_chunks[i];
    stream_rest += chunk("data: [DONE]\n\n");
    stream_rest += "0\r\n\r\n";
  }
};

bool contains(std::string_view haystack, std::string_view needle) {
  return memmem(haystack.data(), haystack.size(), needle.data(), needle.size()) != nullptr;
}

// The text after `name` up to the next blank, quote or backslash; nullopt without the marker.
std::optional<std::string> marker_value(std::string_view body, std::string_view name) {
  const void* at = memmem(body.data(), body.size(), name.data(), name.size());
  if (!at) return std::nullopt;
  std::size_t begin = static_cast<const char*>(at) - body.data() + name.size();
  std::size_t end = body.find_first_of(" \"\\", begin);
  return std::string(body.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin));
}

std::string hex(const unsigned char* bytes, unsigned int length) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) (out += kHex[bytes[i] >> 4]) += kHex[bytes[i] & 15];
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  return hex(digest, length);
}

// The stamp field of a timed event: its 19 digits are the send time, zeros when hashed.
constexpr std::string_view kStampField = "\"t\":";
constexpr std::size_t kStampDigits = 19;

// Token event `index` of `count`, its stamp zeroed; the last one finishes and reports usage.
std::string timed_event(int index, int count) {
  static constexpr std::string_view kWords[] = {"the", "handler", "returns", "session", "state", "when", "value",
                                                "config", "buffer", "parse", "request", "stream"};
  std::string out = R"(data: {"id":"chatcmpl-peer","object":"chat.completion.chunk","created":1,"model":"peer",)";
  out += kStampField;
  out.append(kStampDigits, '0');
  if (index + 1 < count) {
    out += R"(,"choices":[{"index":0,"delta":{"content":" )";
    out += kWords[static_cast<std::size_t>(index) % std::size(kWords)];
    out += std::to_string(index);
    out += R"("},"finish_reason":null}]})";
  } else {
    out += R"(,"choices":[{"index":0,"delta":{},"finish_reason":"stop"}],"usage":{"prompt_tokens":16000,"completion_tokens":)";
    out += std::to_string(count);
    out += R"(,"total_tokens":)" + std::to_string(16000 + count) + "}}";
  }
  out += "\n\n";
  return out;
}

// Writes the send time into a timed event's zeroed stamp.
void stamp(std::string& event) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const long long ns = static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
  char digits[kStampDigits + 1];
  std::snprintf(digits, sizeof digits, "%019lld", ns);
  const std::size_t at = event.find(kStampField) + kStampField.size();
  event.replace(at, kStampDigits, digits, kStampDigits);
}

struct DigestDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// An event stream of about `size` bytes whose content events carry letters drawn from `id`, so
// that a lost, repeated or misplaced piece shows in the reader's hash; the last event reports usage.
std::string sized_stream(std::size_t size, std::string_view id) {
  std::mt19937_64 random(std::hash<std::string_view>{}(id));
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_";
  std::string out;
  out.reserve(size + 4096);
  while (out.size() < size) {
    out += R"(data: {"id":"chatcmpl-peer","object":"chat.completion.chunk","choices":[{"index":0,"delta":{"content":")";
    for (int i = 0; i < 300; ++i)
      for (std::uint64_t bits = random(), k = 0; k < 10; ++k, bits >>= 6) out += kAlphabet[bits & 63];
    out += "\"}}]}\n\n";
  }
  out += R"(data: {"id":"chatcmpl-peer","object":"chat.completion.chunk","choices":[],"usage":{"prompt_tokens":12,"completion_tokens":34,"total_tokens":46}})";
  out += "\n\ndata: [DONE]\n\n";
  return out;
}

// What was sent of each sized stream, by id; the oldest records go first.
class SentRecords {
 public:
  void add(std::string id, std::size_t bytes, std::string sha256) {
    std::lock_guard lock(mutex_);
    if (records_.emplace(id, Record{bytes, std::move(sha256)}).second) order_.push_back(std::move(id));
    while (order_.size() > kKept) {
      records_.erase(order_.front());
      order_.pop_front();
    }
  }
  std::optional<std::string> json(const std::string& id) const {
    std::lock_guard lock(mutex_);
    const auto found = records_.find(id);
    if (found == records_.end()) return std::nullopt;
    return "{\"bytes\":" + std::to_string(found->second.bytes) + ",\"sha256\":\"" + found->second.sha256 + "\"}";
  }

 private:
  static constexpr std::size_t kKept = 20000;
  struct Record {
    std::size_t bytes;
    std::string sha256;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Record> records_;
  std::deque<std::string> order_;
};

class Peer {
 public:
  // Each connection runs on one of `loops`, a thread each, so that thousands of paced streams
  // cost no hand-offs between threads.
  Peer(std::vector<std::unique_ptr<asio::io_context>>& loops, const Options& options)
      : loops_(loops), replies_(options) {}

  asio::awaitable<void> accept_loop(tcp::acceptor& acceptor) {
    for (;;) {
      boost::system::error_code ec;
      asio::io_context& loop = *loops_[next_loop_++ % loops_.size()];
      tcp::socket socket = co_await acceptor.async_accept(loop, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) {
        if (ec == asio::error::operation_aborted) co_return;
        continue;
      }
      socket.set_option(tcp::no_delay(true), ec);
      asio::co_spawn(loop, serve(std::move(socket)), asio::detached);
    }
  }

 private:
  asio::awaitable<void> pause(std::chrono::milliseconds delay) {
    asio::steady_timer timer(co_await asio::this_coro::executor, delay);
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }

  // A stream of timed events (see #peer-events); false when the reader went away.
  asio::awaitable<bool> timed_stream(tcp::socket& socket, int count, std::chrono::milliseconds pace) {
    boost::system::error_code ec;
    auto token = asio::redirect_error(asio::use_awaitable, ec);
    std::unique_ptr<EVP_MD_CTX, DigestDeleter> digest(EVP_MD_CTX_new());
    EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr);
    asio::steady_timer timer(co_await asio::this_coro::executor);
    const auto start = std::chrono::steady_clock::now();
    std::string out = replies_.stream_head;
    for (int i = 0; i < count; ++i) {
      if (pace.count() > 0 && i > 0) {
        timer.expires_at(start + i * pace);
        co_await timer.async_wait(token);
        if (ec) co_return false;
      }
      std::string event = timed_event(i, count);
      EVP_DigestUpdate(digest.get(), event.data(), event.size());
      stamp(event);
      out += chunk(event);
      if (i + 1 == count) {
        unsigned char bytes[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(digest.get(), bytes, &length);
        out += chunk("data: {\"digest\":\"" + hex(bytes, length) + "\"}\n\n");
        out += chunk("data: [DONE]\n\n");
        out += "0\r\n\r\n";
      }
      if (pace.count() > 0 || i + 1 == count) {
        co_await asio::async_write(socket, asio::buffer(out), token);
        if (ec) co_return false;
        out.clear();
      }
    }
    co_return true;
  }

  asio::awaitable<void> serve(tcp::socket socket) {
    beast::flat_buffer buffer;
    buffer.reserve(64 * 1024);  // Beast reads at most the free capacity: large bodies in few reads
    boost::system::error_code ec;
    auto token = asio::redirect_error(asio::use_awaitable, ec);
    std::minstd_rand random(static_cast<unsigned>(socket.native_handle()) * 7919u +
                            static_cast<unsigned>(counters_.requests.load()));
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(64 * 1024 * 1024);
      co_await http::async_read_header(socket, buffer, parser, token);
      if (ec) co_return;
      if (beast::iequals(parser.get()[http::field::expect], "100-continue")) {
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        co_await asio::async_write(socket, asio::buffer(kContinue), token);
        if (ec) co_return;
      }
      co_await http::async_read(socket, buffer, parser, token);
      if (ec) co_return;
      const auto& request = parser.get();
      const bool keep_alive = request.keep_alive();

      if (request.method() == http::verb::get && request.target() == "/__peer/stats") {
        const std::string body = "{\"requests\":" + std::to_string(counters_.requests.load()) +
                                 ",\"streams\":" + std::to_string(counters_.streams.load()) +
                                 ",\"open_streams\":" + std::to_string(counters_.open_streams.load()) +
                                 ",\"abandoned\":" + std::to_string(counters_.abandoned.load()) + "}";
        const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                  std::to_string(body.size()) + "\r\n\r\n" + body;
        co_await asio::async_write(socket, asio::buffer(reply), token);
        if (ec || !keep_alive) co_return;
        continue;
      }
      if (request.method() == http::verb::get && request.target().starts_with("/__peer/sent/")) {
        const auto record = sent_.json(std::string(request.target().substr(13)));
        const std::string reply = record ? "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                               std::to_string(record->size()) + "\r\n\r\n" + *record
                                         : "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
        co_await asio::async_write(socket, asio::buffer(reply), token);
        if (ec || !keep_alive) co_return;
        continue;
      }
      counters_.requests.fetch_add(1, std::memory_order_relaxed);

      const std::string_view body = request.body();
      if (const auto delay = marker_value(body, "#peer-delay=")) co_await pause(std::chrono::milliseconds(std::atol(delay->c_str())));
      if (!contains(body, "\"stream\":true")) {
        co_await asio::async_write(socket, asio::buffer(replies_.completion), token);
        if (ec || !keep_alive) co_return;
        continue;
      }

      counters_.streams.fetch_add(1, std::memory_order_relaxed);
      if (const auto events = marker_value(body, "#peer-events=")) {
        const int count = std::max(1, std::atoi(events->c_str()));
        const auto pace = std::chrono::milliseconds(std::atol(marker_value(body, "#peer-pace=").value_or("0").c_str()));
        if (!co_await timed_stream(socket, count, pace)) {
          counters_.abandoned.fetch_add(1, std::memory_order_relaxed);
          co_return;
        }
        if (!keep_alive) co_return;
        continue;
      }
      if (const auto size = marker_value(body, "#peer-size=")) {
        const std::string id = marker_value(body, "#peer-id=").value_or("");
        const std::string stream = sized_stream(std::strtoull(size->c_str(), nullptr, 10), id);
        co_await asio::async_write(socket, asio::buffer(replies_.stream_head), token);
        constexpr std::size_t kWrite = 150 * 1024;
        for (std::size_t offset = 0; offset < stream.size() && !ec; offset += kWrite)
          co_await asio::async_write(
              socket, asio::buffer(chunk(std::string_view(stream).substr(offset, kWrite))), token);
        if (!ec) co_await asio::async_write(socket, asio::buffer(std::string_view("0\r\n\r\n")), token);
        if (ec) {
          counters_.abandoned.fetch_add(1, std::memory_order_relaxed);
          co_return;
        }
        sent_.add(id, stream.size(), sha256_hex(stream));
        if (!keep_alive) co_return;
        continue;
      }
      const bool hold = contains(body, "#peer-hold");
      const bool cut = contains(body, "#peer-cut");
      const bool slow = contains(body, "#peer-slow");
      const std::string& first = replies_.event_chunks.front();
      const std::array<asio::const_buffer, 2> opening{asio::buffer(replies_.stream_head), asio::buffer(first)};
      co_await asio::async_write(socket, opening, token);
      if (ec) {
        counters_.abandoned.fetch_add(1, std::memory_order_relaxed);
        co_return;
      }

      if (hold) {
        counters_.open_streams.fetch_add(1, std::memory_order_relaxed);
        char byte;
        co_await socket.async_read_some(asio::buffer(&byte, 1), token);  // until the reader leaves
        counters_.open_streams.fetch_sub(1, std::memory_order_relaxed);
        co_return;
      }
      if (cut || slow) {
        const std::size_t count = replies_.event_chunks.size();
        const std::size_t stop = cut ? 1 + random() % count : count;
        for (std::size_t i = 1; i < stop && !ec; ++i) {
          if (slow) co_await pause(std::chrono::milliseconds(2));
          co_await asio::async_write(socket, asio::buffer(replies_.event_chunks[i]), token);
        }
        if (ec) {
          counters_.abandoned.fetch_add(1, std::memory_order_relaxed);
          co_return;
        }
        if (cut) co_return;  // no last chunk: the reader sees a broken stream
        static constexpr std::string_view kEnd = "e\r\ndata: [DONE]\n\n\r\n0\r\n\r\n";
        co_await asio::async_write(socket, asio::buffer(kEnd), token);
      } else {
        co_await asio::async_write(socket, asio::buffer(replies_.stream_rest), token);
      }
      if (ec) {
        counters_.abandoned.fetch_add(1, std::memory_order_relaxed);
        co_return;
      }
      if (!keep_alive) co_return;
    }
  }

  std::vector<std::unique_ptr<asio::io_context>>& loops_;
  std::size_t next_loop_ = 0;
  Replies replies_;
  Counters counters_;
  SentRecords sent_;
};

int usage() {
  std::fprintf(stderr, "usage: bench_peer --port N [--threads N] [--events N] [--event-size N]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view name = argv[i];
    const long value = std::strtol(argv[i + 1], nullptr, 10);
    if (name == "--port") options.port = static_cast<unsigned short>(value);
    else if (name == "--threads") options.threads = static_cast<unsigned>(value);
    else if (name == "--events") options.events = static_cast<int>(value);
    else if (name == "--event-size") options.event_size = static_cast<int>(value);
    else return usage();
  }
  if (options.port == 0 || options.threads == 0 || options.events < 1) return usage();

  std::vector<std::unique_ptr<asio::io_context>> loops;
  for (unsigned i = 0; i < options.threads; ++i) loops.push_back(std::make_unique<asio::io_context>(1));
  asio::io_context& io = *loops.front();
  tcp::acceptor acceptor(io);
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), options.port);
  boost::system::error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(4096, ec);
  if (ec) {
    std::fprintf(stderr, "bench_peer: cannot listen on port %u: %s\n", options.port, ec.message().c_str());
    return 1;
  }

  Peer peer(loops, options);
  asio::co_spawn(io, peer.accept_loop(acceptor), asio::detached);
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> keep;
  for (auto& loop : loops) keep.push_back(asio::make_work_guard(*loop));
  asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&](const boost::system::error_code&, int) {
    for (auto& loop : loops) loop->stop();
  });

  std::vector<std::thread> workers;
  for (std::size_t i = 1; i < loops.size(); ++i) workers.emplace_back([&, i] { loops[i]->run(); });
  io.run();
  for (auto& worker : workers) worker.join();
  return 0;
}
