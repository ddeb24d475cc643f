// Load client for event-stream replies, which wrk and h2load do not measure.
//
//   stream_client stream --port P --body FILE [--path /v1/chat/completions] [--connections 1]
//                        [--seconds 10]
//       HTTP/1.1, a thread per connection; each connection sends the body again and again; prints
//       one line of key=value figures: streams, errors, ttfb_p50_us, ttfb_p99_us, total_p50_us,
//       total_p99_us, payload_bytes_per_s.
//   stream_client hold --port P --body FILE [--connections 1000]
//       Opens the connections one after another, waits for each stream's first body byte, prints
//       "held N" and keeps them all open until the process is ended (or ends at once, with
//       status 1, when a stream fails to open).
//   stream_client events --port P --body FILE [--path P] [--header "name: value"] [--http2 1]
//                        [--connections N] [--streams K | --seconds S] [--ramp-ms 500]
//                        [--threads 1] [--timeout 300]
//       Many connections on epoll threads, their starts spread over the ramp; each runs K streams
//       one after another (or streams until S seconds have passed). Reads the stand-in's timed
//       events (bench_peer's #peer-events): the delay of each event (arrival minus its send stamp,
//       both CLOCK_MONOTONIC), and each stream whole by the stand-in's digest. Prints streams,
//       errors, events, whole, broken, unchecked (no digest), delay_p50_us, delay_p99_us,
//       ttfb_p50_us, total_p50_us, total_p99_us, cpu_ms (its own) and seconds.
//   stream_client idle --port P --body FILE [--header ..] [--http2 1] [--connections N] ...
//       The same, one request per connection; the connections then stay open and idle: prints
//       the figures, then "held N" (connections open after a good reply), and waits until the
//       process is ended.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Settings filled in by main from the name/value pairs; stream and hold read only port, path,
// body_file and connections (stream also seconds), while events and idle read every field.
struct Options {
  std::string mode;
  unsigned short port = 0;
  std::string path = "/v1/chat/completions";
  std::string body_file;
  std::string header;  // "name: value", sent with each request (events and idle modes)
  bool http2 = false;
  int connections = 1;
  double seconds = 10;
  // Set only when --seconds appears; in events mode it switches each connection from running
  // `streams` streams to starting new ones until the stop time, which run_many computes from
  // `seconds` either way.
  bool seconds_given = false;
  int streams = 1;  // per connection
  // Connection c of N starts c/N of the ramp after the common start; for example 4 connections
  // over 500 ms start at 0, 125, 250 and 375 ms.
  double ramp_ms = 500;
  int threads = 1;
  // Seconds after the start at which every Engine stops waiting, counting streams still under way
  // as errors.
  double timeout = 300;
};

int connect_loopback(unsigned short port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  timeval timeout{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  return fd;
}

// Loops because send may take only part of the data; MSG_NOSIGNAL turns a write to a closed peer
// into an error return instead of SIGPIPE. Returns false on an error or a zero-byte send, leaving
// the amount already sent unknown to the caller.
bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Reads one response: head, then a chunked or content-length body, decoding the chunk framing.
class ResponseReader {
 public:
  // Blocking reader used by stream and hold modes: it pulls bytes with recv into buffer_ as each
  // parse step needs them and hands back one Result per call. Bytes past the end of a response
  // stay in buffer_ for the next read on the same object.
  explicit ResponseReader(int fd) : fd_(fd) {}

  // payload counts decoded body bytes only, without chunk framing; first_body_byte is set only
  // when some body byte arrives, and keep_alive turns false only on a "connection: close" header.
  struct Result {
    int status = 0;
    std::size_t payload = 0;
    Clock::time_point first_body_byte;
    bool keep_alive = true;
  };

  // `stop_after_first_byte` returns as soon as the first body byte is in.
  std::optional<Result> read(bool stop_after_first_byte = false) {
    // Returns nullopt when recv fails, times out or sees the peer close, when the head is not an
    // HTTP status line, or when the body has neither chunked framing nor a length.
    Result result;
    std::size_t head_end;
    while ((head_end = buffer_.find("\r\n\r\n")) == std::string::npos)
      if (!fill()) return std::nullopt;
    const std::string head = buffer_.substr(0, head_end);
    buffer_.erase(0, head_end + 4);
    // "HTTP/1.1 200" is exactly 12 bytes, and the status digits start at offset 9, which atoi
    // reads up to the following space.
    if (head.size() < 12 || head.compare(0, 5, "HTTP/") != 0) return std::nullopt;
    result.status = std::atoi(head.c_str() + 9);
    // The whole head, values included, is lowercased so header names match whatever case the
    // server uses; a plain substring search means the header can sit anywhere in the head.
    std::string lower(head);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    const bool chunked = lower.find("transfer-encoding: chunked") != std::string::npos;
    result.keep_alive = lower.find("connection: close") == std::string::npos;
    long length = -1;
    // atol skips the space after the colon, so "content-length: 42" gives 42.
    if (auto at = lower.find("content-length:"); at != std::string::npos) length = std::atol(lower.c_str() + at + 15);

    // Stamps the time only on the first non-empty piece, so an empty chunk cannot set the
    // first-byte time.
    auto note_body = [&](std::size_t bytes) {
      if (bytes > 0 && result.payload == 0) result.first_body_byte = Clock::now();
      result.payload += bytes;
    };
    if (!chunked) {
      // A body framed only by the connection closing is not supported, so it counts as a failed
      // read.
      if (length < 0) return std::nullopt;
      while (buffer_.size() < static_cast<std::size_t>(length)) {
        // In first-byte mode any buffered body byte ends the wait; with Content-Length 0 the loop
        // never runs, and payload stays 0.
        if (stop_after_first_byte && !buffer_.empty()) break;
        if (!fill()) return std::nullopt;
      }
      // Taking no more than the length leaves the bytes of a following response in buffer_.
      const std::size_t take = std::min(buffer_.size(), static_cast<std::size_t>(length));
      note_body(take);
      buffer_.erase(0, take);
      return result;
    }
    for (;;) {
      std::size_t line_end;
      while ((line_end = buffer_.find("\r\n")) == std::string::npos)
        if (!fill()) return std::nullopt;
      // The size line is hex and strtoul stops at the CR or at a ';' extension, so "1a\r\n" gives
      // 26.
      const std::size_t size = std::strtoul(buffer_.c_str(), nullptr, 16);
      buffer_.erase(0, line_end + 2);
      // A zero size is the last chunk, after which only the closing CRLF is expected.
      if (size == 0) {
        while (buffer_.size() < 2)
          if (!fill()) return std::nullopt;
        buffer_.erase(0, 2);  // no trailers are sent
        return result;
      }
      std::size_t left = size;
      while (left > 0) {
        if (buffer_.empty() && !fill()) return std::nullopt;
        const std::size_t take = std::min(left, buffer_.size());
        note_body(take);
        buffer_.erase(0, take);
        left -= take;
        // In first-byte mode the call ends after the first piece of the first data chunk, and the
        // rest of the stream stays unread.
        if (stop_after_first_byte) return result;
      }
      // Each chunk's data is followed by a CRLF, which is skipped without being checked.
      while (buffer_.size() < 2)
        if (!fill()) return std::nullopt;
      buffer_.erase(0, 2);
    }
  }

 private:
  // One recv of up to 64 KiB; returns false on an error, on the receive timeout and on an orderly
  // close (recv returning 0).
  bool fill() {
    char chunk[65536];
    const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
    if (got <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(got));
    return true;
  }

  int fd_;
  std::string buffer_;
};

// Builds the HTTP/1.1 request used by stream and hold modes from the whole body file; a file that
// cannot be read gives an empty body with Content-Length 0.
std::string request_bytes(const Options& options) {
  std::ifstream file(options.body_file, std::ios::binary);
  const std::string body((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  return "POST " + options.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
         "Accept: text/event-stream\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Sorts the caller's vector in place and takes the element at floor(p * n), clamped to the last;
// for example p = 0.99 over 200 values gives index 198, and p = 0.5 over 3 values gives index 1.
long percentile(std::vector<long>& values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t at = std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())));
  return values[at];
}

// One thread per connection, each sending the request, reading the whole reply and recording its
// times in microseconds until the deadline. The results are merged under the mutex and printed,
// and the exit status is 1 when no stream succeeded.
int run_streams(const Options& options) {
  const std::string request = request_bytes(options);
  std::mutex mutex;
  std::vector<long> ttfb, total;
  std::size_t payload = 0;
  long errors = 0;
  const auto start = Clock::now();
  // The deadline is checked only between requests, so a request started just before it still runs
  // to its end, or to the 30 s receive timeout.
  const auto deadline = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.seconds));
  std::vector<std::thread> workers;
  for (int c = 0; c < options.connections; ++c) {
    // Every thread captures the shared locals by reference; it reads options, request and deadline
    // freely but touches the merged vectors and counters only under the mutex.
    workers.emplace_back([&] {
      std::vector<long> my_ttfb, my_total;
      std::size_t my_payload = 0;
      long my_errors = 0;
      int fd = -1;
      while (Clock::now() < deadline) {
        // The fd is kept across requests while replies allow keep-alive; a failed connect counts
        // an error and is retried after 10 ms.
        if (fd < 0 && (fd = connect_loopback(options.port)) < 0) {
          ++my_errors;
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
          continue;
        }
        // A new reader is made for each request, so any bytes it buffered beyond the reply are
        // dropped with it.
        ResponseReader reader(fd);
        const auto sent = Clock::now();
        std::optional<ResponseReader::Result> result;
        if (send_all(fd, request)) result = reader.read();
        const auto done = Clock::now();
        // A reply that is not 200, or a 200 with an empty body, counts as an error, and the socket
        // is closed because its read position is no longer known.
        if (!result || result->status != 200 || result->payload == 0) {
          ++my_errors;
          ::close(fd);
          fd = -1;
          continue;
        }
        // Both times are measured from just before the send, so they include the time taken to
        // send the request body.
        my_ttfb.push_back(std::chrono::duration_cast<std::chrono::microseconds>(result->first_body_byte - sent).count());
        my_total.push_back(std::chrono::duration_cast<std::chrono::microseconds>(done - sent).count());
        my_payload += result->payload;
        if (!result->keep_alive) {
          ::close(fd);
          fd = -1;
        }
      }
      if (fd >= 0) ::close(fd);
      // Each thread merges once, at its end, so threads do not contend on the lock while they
      // measure.
      std::lock_guard lock(mutex);
      ttfb.insert(ttfb.end(), my_ttfb.begin(), my_ttfb.end());
      total.insert(total.end(), my_total.begin(), my_total.end());
      payload += my_payload;
      errors += my_errors;
    });
  }
  for (auto& worker : workers) worker.join();
  // Elapsed time runs to the last join, so the rates below are divided by a span that includes any
  // request that ran past the deadline.
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("streams=%zu errors=%ld ttfb_p50_us=%ld ttfb_p99_us=%ld total_p50_us=%ld total_p99_us=%ld "
              "payload_bytes_per_s=%.0f streams_per_s=%.1f\n",
              total.size(), errors, percentile(ttfb, 0.5), percentile(ttfb, 0.99), percentile(total, 0.5),
              percentile(total, 0.99), static_cast<double>(payload) / elapsed,
              static_cast<double>(total.size()) / elapsed);
  // Exit status 1 when no stream succeeded.
  return total.empty() ? 1 : 0;
}

// Opens connections strictly one after another, each waiting for its first body byte before the
// next connect. The first failure stops the loop; the count is still printed, and the status is
// then 1.
int run_hold(const Options& options) {
  const std::string request = request_bytes(options);
  std::vector<int> sockets;
  for (int c = 0; c < options.connections; ++c) {
    const int fd = connect_loopback(options.port);
    if (fd < 0) {
      std::fprintf(stderr, "hold: connection %d refused\n", c);
      break;
    }
    ResponseReader reader(fd);
    std::optional<ResponseReader::Result> result;
    // read(true) returns on the first body byte; the rest of each stream is never read on these
    // sockets.
    if (send_all(fd, request)) result = reader.read(true);
    if (!result || result->status != 200) {
      std::fprintf(stderr, "hold: stream %d did not open\n", c);
      ::close(fd);
      break;
    }
    sockets.push_back(fd);
  }
  // Flushed so a caller reading through a pipe sees the count before the process blocks in pause.
  std::printf("held %zu\n", sockets.size());
  std::fflush(stdout);
  if (static_cast<int>(sockets.size()) != options.connections) return 1;
  for (;;) ::pause();  // the caller ends the process, which closes every stream at once
}

// --- many streams on epoll (events and idle modes) -------------------------------------------------

std::int64_t now_ns() {
  // Nanoseconds on CLOCK_MONOTONIC, the clock named for the send stamps, so an event's delay is a
  // subtraction of two readings of that one clock.
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// Lets unique_ptr free the OpenSSL digest context with EVP_MD_CTX_free.
struct DigestDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Reads a stream's decoded body as it comes, event by event: the delay of each stamped event, and
// the SHA-256 of the events (stamps zeroed) against the stand-in's digest event.
class EventChecker {
 public:
  // Unchecked until a digest event arrives; Whole when the computed hex matches the start of its
  // value; Broken otherwise.
  enum class Verdict { Unchecked, Whole, Broken };

  // Allocates the context and starts a SHA-256 right away, so a checker is ready before its first
  // reset.
  EventChecker() : digest_(EVP_MD_CTX_new()) { reset(); }

  // Called by Engine::begin at the start of each stream, so each stream gets its own hash, count
  // and verdict.
  void reset() {
    EVP_DigestInit_ex(digest_.get(), EVP_sha256(), nullptr);
    pending_.clear();
    scanned_ = 0;
    verdict_ = Verdict::Unchecked;
    events_ = 0;
  }

  // Appends bytes to pending_, hands each complete event (up to and including its blank line) to
  // take, and keeps the unfinished tail. Only "\n\n" ends an event. scanned_ restarts the next
  // search one byte before the end, because the pair may straddle two reads: with pending_ "data:
  // x\n" (8 bytes) scanned_ is 7, and a following "\n" is found at 7.
  void feed(std::string_view bytes, std::int64_t arrival, std::vector<std::int64_t>& delays) {
    pending_.append(bytes);
    std::size_t begin = 0;
    for (;;) {
      const std::size_t end = pending_.find("\n\n", std::max(scanned_, begin));
      if (end == std::string::npos) break;
      take(std::string_view(pending_).substr(begin, end + 2 - begin), arrival, delays);
      begin = end + 2;
    }
    pending_.erase(0, begin);
    scanned_ = pending_.empty() ? 0 : pending_.size() - 1;
  }

  Verdict verdict() const { return verdict_; }
  long events() const { return events_; }

 private:
  // The key that marks a stamp; it must be followed by exactly 19 digits, a fixed width so zeroing
  // them keeps the event's length.
  static constexpr std::string_view kStamp = "\"t\":";
  static constexpr std::size_t kStampDigits = 19;
  // The start of the digest event; its hex value follows this prefix directly.
  static constexpr std::string_view kDigest = "data: {\"digest\":\"";

  // A digest event finishes the SHA-256 over every event hashed so far and compares its lowercase
  // hex with the text after the prefix; starts_with allows the closing quote and the rest of the
  // event after it. The digest event itself is never hashed.
  void take(std::string_view event, std::int64_t arrival, std::vector<std::int64_t>& delays) {
    if (event.starts_with(kDigest)) {
      unsigned char bytes[EVP_MAX_MD_SIZE];
      unsigned int length = 0;
      EVP_DigestFinal_ex(digest_.get(), bytes, &length);
      static constexpr char kHex[] = "0123456789abcdef";
      std::string hex;
      for (unsigned int i = 0; i < length; ++i) (hex += kHex[bytes[i] >> 4]) += kHex[bytes[i] & 15];
      verdict_ = event.substr(kDigest.size()).starts_with(hex) ? Verdict::Whole : Verdict::Broken;
      return;
    }
    if (verdict_ != Verdict::Unchecked) return;  // [DONE] after the digest
    const std::size_t at = event.find(kStamp);
    // An event without a full stamp is hashed as it stands and is neither counted nor timed.
    if (at == std::string_view::npos || event.size() < at + kStamp.size() + kStampDigits) {
      EVP_DigestUpdate(digest_.get(), event.data(), event.size());
      return;
    }
    ++events_;
    // The copy in scratch_ lets the digits be zeroed without touching pending_, so the hash does
    // not depend on send times; "t":0000001234567890123 gives sent = 1234567890123 ns.
    scratch_.assign(event);
    std::int64_t sent = 0;
    for (std::size_t i = at + kStamp.size(), n = 0; n < kStampDigits; ++i, ++n) {
      // Each of the 19 characters is read as a decimal digit.
      sent = sent * 10 + (scratch_[i] - '0');
      scratch_[i] = '0';
    }
    // The arrival is that of the read which completed the event, so an event split over two reads
    // is timed by the later one.
    delays.push_back(arrival - sent);
    EVP_DigestUpdate(digest_.get(), scratch_.data(), scratch_.size());
  }

  std::unique_ptr<EVP_MD_CTX, DigestDeleter> digest_;
  std::string pending_;
  std::string scratch_;
  std::size_t scanned_ = 0;
  Verdict verdict_ = Verdict::Unchecked;
  long events_ = 0;
};

// More: more bytes are needed; Done: the response or stream has ended; Bad: a protocol error,
// after which the connection is failed.
enum class Step { More, Done, Bad };

// An HTTP/1.1 response read from a buffer as it fills: head, then a chunked or sized body.
class Http1Response {
 public:
  // Incremental HTTP/1.1 parser for the epoll engine: it never touches a socket, reads
  // Connection::in from a position it advances, and keeps its place in state_ between calls. reset
  // starts the next response on the same connection; left_ is set again by every head, so it needs
  // no reset.
  void reset() {
    state_ = State::Head;
    status = 0;
  }

  // Consumes what it can of `in` from `pos`; body bytes go to `on_body`.
  template <class OnBody>
  Step step(const std::string& in, std::size_t& pos, OnBody&& on_body) {
    // Runs the state machine until it needs bytes (More), ends the response (Done) or meets a bad
    // head (Bad); pos always ends up past the bytes used, and the caller owns the buffer.
    for (;;) {
      const std::size_t avail = in.size() - pos;
      switch (state_) {
        case State::Head: {
          // The search starts at pos because the bytes before it belong to earlier responses.
          const std::size_t end = in.find("\r\n\r\n", pos);
          if (end == std::string::npos) return Step::More;
          std::string head = in.substr(pos, end - pos);
          pos = end + 4;
          if (head.size() < 12 || head.compare(0, 5, "HTTP/") != 0) return Step::Bad;
          status = std::atoi(head.c_str() + 9);
          std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
          if (head.find("transfer-encoding: chunked") != std::string::npos) {
            state_ = State::ChunkSize;
          } else if (const auto at = head.find("content-length:"); at != std::string::npos) {
            // strtoull skips the space after the colon; a length of 0 reaches Sized with left_ 0,
            // which ends the response on the next pass without any on_body call.
            left_ = std::strtoull(head.c_str() + at + 15, nullptr, 10);
            state_ = State::Sized;
          } else {
            return Step::Bad;
          }
          break;
        }
        case State::ChunkSize: {
          const std::size_t end = in.find("\r\n", pos);
          if (end == std::string::npos) return Step::More;
          // The chunk size is hex: "100\r\n" gives 256, and 0 marks the last chunk.
          left_ = std::strtoull(in.c_str() + pos, nullptr, 16);
          pos = end + 2;
          state_ = left_ == 0 ? State::LastLine : State::ChunkData;
          break;
        }
        case State::ChunkData:
        case State::Sized: {
          // Only what is buffered is delivered, so on_body may be called many times for one chunk
          // as the bytes come in.
          const std::size_t take = std::min<std::size_t>(left_, avail);
          if (take > 0) on_body(std::string_view(in).substr(pos, take));
          pos += take;
          left_ -= take;
          if (left_ > 0) return Step::More;
          if (state_ == State::Sized) return Step::Done;
          state_ = State::ChunkEnd;
          break;
        }
        case State::ChunkEnd:
        case State::LastLine:
          // Covers both the CRLF after each chunk's data and the final empty line; the two bytes
          // are skipped without being checked.
          if (avail < 2) return Step::More;
          pos += 2;  // no trailers are sent
          if (state_ == State::LastLine) return Step::Done;
          state_ = State::ChunkSize;
          break;
      }
    }
  }

  int status = 0;

 private:
  enum class State { Head, ChunkSize, ChunkData, ChunkEnd, LastLine, Sized };
  State state_ = State::Head;
  std::uint64_t left_ = 0;
};

// HTTP/2 framing, just what one stream at a time on a connection needs.
namespace h2 {
// Frame type codes and flag bits of HTTP/2, as this client uses them.
constexpr std::uint8_t kData = 0, kHeaders = 1, kRstStream = 3, kSettings = 4, kPing = 6, kGoaway = 7,
                       kWindowUpdate = 8;
constexpr std::uint8_t kEndStream = 1, kAck = 1, kEndHeaders = 4, kPadded = 8, kPriority = 0x20;
// 2^30, advertised as the initial stream window in SETTINGS and raised to for the connection
// window by the WINDOW_UPDATE in open: 65535 + (2^30 - 65535) = 2^30.
constexpr std::uint32_t kOurWindow = 1u << 30;

// Writes the 9-byte frame header: 24-bit length, type, flags and stream id, all big-endian.
void frame_head(std::string& out, std::size_t length, std::uint8_t type, std::uint8_t flags, std::uint32_t stream) {
  const char head[9] = {static_cast<char>(length >> 16), static_cast<char>(length >> 8), static_cast<char>(length),
                        static_cast<char>(type),         static_cast<char>(flags),      static_cast<char>(stream >> 24),
                        static_cast<char>(stream >> 16), static_cast<char>(stream >> 8), static_cast<char>(stream)};
  out.append(head, 9);
}
// Appends a 32-bit value big-endian.
void u32(std::string& out, std::uint32_t value) {
  const char bytes[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
                         static_cast<char>(value)};
  out.append(bytes, 4);
}
// Reads a big-endian 32-bit value; the caller must make sure at least 4 bytes are there.
std::uint32_t read_u32(std::string_view in) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(in[0])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(in[1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(in[2])) << 8 | static_cast<unsigned char>(in[3]);
}
// An HPACK integer with an n-bit prefix, its first byte's high bits given.
void hpack_int(std::string& out, std::uint8_t high, int prefix_bits, std::size_t value) {
  // A value below 2^n - 1 fits in the first byte; otherwise the prefix is filled and the remainder
  // follows in 7-bit groups, low group first. With a 4-bit prefix, 4 is 0x04 and 19 is 0x0f then
  // 0x04.
  const std::size_t limit = (1u << prefix_bits) - 1;
  if (value < limit) {
    out += static_cast<char>(high | value);
    return;
  }
  out += static_cast<char>(high | limit);
  for (value -= limit; value >= 128; value >>= 7) out += static_cast<char>(0x80 | (value & 0x7f));
  out += static_cast<char>(value);
}
// A literal field without indexing, its name from the static table (index > 0) or spelled out.
void literal(std::string& out, std::size_t name_index, std::string_view name, std::string_view value) {
  // The leading 0x00 marks a literal without indexing, with a 4-bit name index. Strings go out
  // raw, not Huffman-coded, with a 7-bit length; index 0 means the name follows as a string.
  hpack_int(out, 0, 4, name_index);
  if (name_index == 0) {
    hpack_int(out, 0, 7, name.size());
    out += name;
  }
  hpack_int(out, 0, 7, value.size());
  out += value;
}
// The status of a reply head whose block opens with an indexed or literal :status; 0 otherwise.
int status(std::string_view block) {
  // 0x88 to 0x8e are the indexed static entries 8 to 14, the :status values listed in kIndexed.
  // 0x48, 0x08 and 0x18 are literals naming entry 8 followed by a raw 3-byte value, so 08 03 '2'
  // '0' '1' gives 201; a Huffman-coded value fails the length check and gives 0.
  if (block.empty()) return 0;
  static constexpr int kIndexed[] = {200, 204, 206, 304, 400, 404, 500};
  const auto first = static_cast<unsigned char>(block[0]);
  if (first >= 0x88 && first <= 0x8e) return kIndexed[first - 0x88];
  if ((first == 0x48 || first == 0x08 || first == 0x18) && block.size() >= 5 && block[1] == 3) return std::atoi(std::string(block.substr(2, 3)).c_str());
  return 0;
}
}  // namespace h2

// Results of one Engine, merged by run_many. Times are in nanoseconds, and held counts only
// connections left open in idle mode.
struct Totals {
  long streams = 0, errors = 0, events = 0, whole = 0, broken = 0, unchecked = 0, held = 0;
  std::vector<std::int64_t> delays, ttfb, total;
};

// State of one socket across all its streams; Engine keeps each behind a unique_ptr so the address
// stored in epoll stays valid.
struct Connection {
  int fd = -1;
  int streams_done = 0;
  bool busy = false;  // a stream is under way
  bool good = false;  // the last stream was a good one
  // Bytes queued to send; out_pos marks how many have gone, and flush clears both once all are
  // sent.
  std::string out;
  std::size_t out_pos = 0;
  // Received bytes; in_pos marks how far the parsers have read.
  std::string in;
  std::size_t in_pos = 0;
  // Time of the latest recv; every byte of that read is stamped with it.
  std::int64_t arrival = 0;
  std::int64_t started = 0, first_byte = 0;
  std::size_t payload = 0;
  EventChecker checker;
  Http1Response response;
  // HTTP/2
  std::uint32_t stream_id = 0;
  int h2_status = 0;
  std::size_t body_sent = 0;
  // Send credit from the peer: send_window for the connection, stream_window for the current
  // stream, and initial_window from the peer's settings.
  std::int64_t send_window = 65535, stream_window = 65535, initial_window = 65535;
  // max_frame is the peer's largest DATA payload; received counts the DATA bytes taken in since
  // the last connection WINDOW_UPDATE.
  std::size_t max_frame = 16384, received = 0;
};

// One Engine per thread, driving its share of connections through one epoll loop. Control runs
// from run through open, begin and flush; on readiness, read calls h1_step or h2_step, which feed
// on_body and the EventChecker, and each Done goes through finish before the next stream or the
// close.
class Engine {
 public:
  // The request is built once and reused for every stream: the full bytes for HTTP/1.1, or only
  // the HPACK header block for HTTP/2.
  Engine(const Options& options, bool idle, std::string body)
      : options_(options), idle_(idle), body_(std::move(body)) {
    if (!options_.http2) {
      request_ = "POST " + options_.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
                 "Accept: text/event-stream\r\n" + (options_.header.empty() ? "" : options_.header + "\r\n") +
                 "Content-Length: " + std::to_string(body_.size()) + "\r\n\r\n" + body_;
      return;
    }
    // :path is added first, then 0x83 (:method POST) and 0x86 (:scheme http) go in front, so all
    // the pseudo-headers come before :authority and the regular fields.
    h2::literal(block_, 4, "", options_.path);
    block_.insert(0, "\x83\x86");  // :method POST, :scheme http
    h2::literal(block_, 1, "", "127.0.0.1");
    h2::literal(block_, 31, "", "application/json");
    h2::literal(block_, 19, "", "text/event-stream");
    h2::literal(block_, 28, "", std::to_string(body_.size()));
    // Under HTTP/2 the extra header's name is lowercased and the spaces before its value are
    // trimmed; a header with no colon is left out of HTTP/2 but sent unchanged over HTTP/1.1.
    if (const auto colon = options_.header.find(':'); colon != std::string::npos) {
      std::string name = options_.header.substr(0, colon);
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      std::string_view value = std::string_view(options_.header).substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      h2::literal(block_, 0, name, value);
    }
  }

  // Runs the connections numbered `first`, `first + step`, ... to their end; idle ones stay open
  // as long as the engine lives.
  const Totals& run(int first, int step, std::int64_t start, std::int64_t stop, std::int64_t hard_stop) {
    
    // Start offsets come from each connection's global number, so the ramp covers the connections
    // of all threads interleaved. The loop runs until every connection has started and none is
    // active, or until hard_stop.
    stop_ = stop;
    const int epoll = epoll_create1(0);
    // unique_ptr keeps each Connection at a fixed address while the vector grows.
    std::vector<std::unique_ptr<Connection>> connections;
    std::vector<std::int64_t> starts;
    for (int c = first; c < options_.connections; c += step) {
      connections.push_back(std::make_unique<Connection>());
      // For 1000 connections over 500 ms, connection 250 starts 125 ms after start.
      starts.push_back(start + static_cast<std::int64_t>(options_.ramp_ms * 1e6 * c / options_.connections));
    }
    std::size_t next = 0;
    long active = 0;
    epoll_event events[256];
    while (next < connections.size() || active > 0) {
      std::int64_t now = now_ns();
      if (now > hard_stop) break;
      for (; next < connections.size() && starts[next] <= now; ++next) {
        Connection& connection = *connections[next];
        // A failed connect counts an error and is not tried again.
        if (!open(connection, epoll)) {
          ++totals_.errors;
          continue;
        }
        ++active;
        begin(connection);
        // begin has set busy, so a failed first flush makes fail return 1 and takes the connection
        // off the active count.
        if (!flush(connection)) active -= fail(connection);
      }
      // Waiting at most 100 ms keeps the hard_stop check running.
      int wait_ms = 100;
      if (next < connections.size())  // rounded up: the next start waits for its millisecond, no spinning
        wait_ms = static_cast<int>(std::max<std::int64_t>(0, (starts[next] - now + 999999) / 1000000));
      const int ready = epoll_wait(epoll, events, 256, wait_ms);
      for (int i = 0; i < ready; ++i) {
        Connection& connection = *static_cast<Connection*>(events[i].data.ptr);
        // A connection failed earlier in the same batch can still appear, and its fd of -1 marks
        // it as gone.
        if (connection.fd < 0) continue;
        bool ok = true;
        // The read goes first because parsing can queue frames, such as acks and window updates,
        // that the following flush sends.
        if (events[i].events & (EPOLLIN | EPOLLERR | EPOLLHUP)) ok = read(connection, active);
        if (ok && connection.fd >= 0 && (events[i].events & EPOLLOUT)) ok = flush(connection);
        if (!ok) active -= fail(connection);
      }
    }
    // Streams cut off by hard_stop count as errors; in idle mode connections whose last stream was
    // good stay open.
    for (auto& connection : connections) {
      if (connection->fd < 0) continue;
      if (connection->busy) {
        ++totals_.errors;
        ::close(connection->fd);
      } else if (idle_ && connection->good) {
        ++totals_.held;  // left open
      } else {
        ::close(connection->fd);
      }
    }
    ::close(epoll);
    // The Connections are kept in the engine together with totals_, which the returned reference
    // points into.
    connections_ = std::move(connections);
    return totals_;
  }

 private:
  bool open(Connection& connection, int epoll) {
    // The connect itself blocks; only afterwards is the socket made non-blocking and its receive
    // timeout cleared.
    connection.fd = connect_loopback(options_.port);
    if (connection.fd < 0) return false;
    timeval none{0, 0};
    ::setsockopt(connection.fd, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);
    ::fcntl(connection.fd, F_SETFL, ::fcntl(connection.fd, F_GETFL) | O_NONBLOCK);
    epoll_event event{};
    // Edge-triggered, so each readiness is reported once, and read and flush must drain the socket
    // or fill its buffer before waiting again.
    event.events = EPOLLIN | EPOLLOUT | EPOLLET;
    event.data.ptr = &connection;
    ::epoll_ctl(epoll, EPOLL_CTL_ADD, connection.fd, &event);
    if (options_.http2) {
      // For HTTP/2 this queues the preface, a SETTINGS frame with two 6-byte entries (12 bytes: no
      // push and the initial window) and the connection WINDOW_UPDATE. Nothing is sent here; run
      // flushes after begin.
      connection.out = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
      h2::frame_head(connection.out, 12, h2::kSettings, 0, 0);
      connection.out += std::string_view("\0\x02\0\0\0\0", 6);  // no push
      connection.out += std::string_view("\0\x04", 2);           // initial window
      h2::u32(connection.out, h2::kOurWindow);
      h2::frame_head(connection.out, 4, h2::kWindowUpdate, 0, 0);
      h2::u32(connection.out, h2::kOurWindow - 65535);
    }
    return true;
  }

  // Resets the per-stream measures and queues one request; the caller must flush. For HTTP/2 the
  // stream takes the next odd id and the current initial window, the header block goes in a single
  // HEADERS frame, and pump_body queues what DATA the windows allow.
  void begin(Connection& connection) {
    connection.busy = true;
    connection.started = now_ns();
    connection.first_byte = 0;
    connection.payload = 0;
    connection.checker.reset();
    if (!options_.http2) {
      connection.response.reset();
      connection.out += request_;
      return;
    }
    connection.stream_id = connection.stream_id == 0 ? 1 : connection.stream_id + 2;
    connection.h2_status = 0;
    connection.body_sent = 0;
    connection.stream_window = connection.initial_window;
    h2::frame_head(connection.out, block_.size(), h2::kHeaders,
                   h2::kEndHeaders | (body_.empty() ? h2::kEndStream : 0), connection.stream_id);
    connection.out += block_;
    pump_body(connection);
  }

  // Queues as much of the request body as the peer's windows take.
  void pump_body(Connection& connection) {
    // Also called again when SETTINGS or WINDOW_UPDATE adds credit. With a 100000-byte body,
    // max_frame 16384 and windows of 65535, frames of 16384, 16384, 16384 and 16383 use up the
    // 65535 and the loop stops; the final frame carries END_STREAM.
    while (connection.busy && connection.body_sent < body_.size() && connection.send_window > 0 &&
           connection.stream_window > 0) {
      const std::size_t take = std::min<std::size_t>(
          {body_.size() - connection.body_sent, connection.max_frame, static_cast<std::size_t>(connection.send_window),
           static_cast<std::size_t>(connection.stream_window)});
      const bool last = connection.body_sent + take == body_.size();
      h2::frame_head(connection.out, take, h2::kData, last ? h2::kEndStream : 0, connection.stream_id);
      connection.out.append(body_, connection.body_sent, take);
      connection.body_sent += take;
      connection.send_window -= static_cast<std::int64_t>(take);
      connection.stream_window -= static_cast<std::int64_t>(take);
    }
  }

  // Sends until the kernel buffer is full (EAGAIN: true, the rest waits for an EPOLLOUT edge) or
  // fails; a zero-byte send also counts as a failure.
  bool flush(Connection& connection) {
    while (connection.out_pos < connection.out.size()) {
      const ssize_t sent = ::send(connection.fd, connection.out.data() + connection.out_pos,
                                  connection.out.size() - connection.out_pos, MSG_NOSIGNAL);
      if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      if (sent <= 0) return false;
      connection.out_pos += static_cast<std::size_t>(sent);
    }
    connection.out.clear();
    connection.out_pos = 0;
    return true;
  }

  // Drains the socket in 64 KiB reads and parses every complete response or stream in them. After
  // each Done, finish runs, and the connection either begins its next stream or leaves the active
  // count. Returns false on an error, on the peer closing or on Bad, so the caller fails the
  // connection; an idle connection the server closes therefore also counts as an error.
  bool read(Connection& connection, long& active) {
    char buffer[65536];
    for (;;) {
      const ssize_t got = ::recv(connection.fd, buffer, sizeof buffer, 0);
      // The socket is empty; the flush sends whatever the parsing queued.
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return flush(connection);
      if (got <= 0) return false;
      connection.arrival = now_ns();
      connection.in.append(buffer, static_cast<std::size_t>(got));
      // A short read emptied the socket; what comes later raises a new edge.
      const bool drained = static_cast<std::size_t>(got) < sizeof buffer;
      for (;;) {
        const Step step = options_.http2 ? h2_step(connection) : h1_step(connection);
        if (step == Step::Bad) return false;
        if (step == Step::More) break;
        finish(connection);
        // In timed mode a new stream starts only before stop_; otherwise one starts while
        // streams_done is below streams. An idle connection never starts another.
        const bool more = options_.seconds_given ? now_ns() < stop_ : connection.streams_done < options_.streams;
        if (more && !idle_) {
          begin(connection);
        } else {
          --active;
          if (!idle_) {
            ::close(connection.fd);
            connection.fd = -1;
            return true;
          }
        }
      }
      // Parsed bytes are dropped once all are used, or once more than 64 KiB of them pile up, so
      // in does not keep growing.
      if (connection.in_pos == connection.in.size()) {
        connection.in.clear();
        connection.in_pos = 0;
      } else if (connection.in_pos > 65536) {
        connection.in.erase(0, connection.in_pos);
        connection.in_pos = 0;
      }
      if (drained) return flush(connection);
    }
  }

  // The stream failed: counted, the connection closed; returns 1 when it was still active.
  long fail(Connection& connection) {
    // Clearing busy keeps run from counting the same stream again as cut off at the end.
    ++totals_.errors;
    ::close(connection.fd);
    connection.fd = -1;
    const bool was_busy = connection.busy;
    connection.busy = false;
    return was_busy ? 1 : 0;
  }

  void on_body(Connection& connection, std::string_view bytes) {
    // first_byte is the arrival of the read that carried the first body byte, not the time of the
    // call.
    if (connection.payload == 0) connection.first_byte = connection.arrival;
    connection.payload += bytes.size();
    connection.checker.feed(bytes, connection.arrival, totals_.delays);
  }

  Step h1_step(Connection& connection) {
    // With no stream under way, any unread byte counts as Bad.
    if (!connection.busy) return connection.in_pos == connection.in.size() ? Step::More : Step::Bad;
    return connection.response.step(connection.in, connection.in_pos,
                                     [&](std::string_view bytes) { on_body(connection, bytes); });
  }

  Step h2_step(Connection& connection) {
    // Handles whole frames only; a partial frame stays in in until more arrives. Done ends our
    // stream on END_STREAM; Bad comes from an RST_STREAM on our stream, any GOAWAY, bad padding or
    // a short WINDOW_UPDATE. Replies to control frames are queued in out for read to flush.
    for (;;) {
      const std::string_view in = std::string_view(connection.in).substr(connection.in_pos);
      if (in.size() < 9) return Step::More;
      const std::size_t length = static_cast<std::size_t>(static_cast<unsigned char>(in[0])) << 16 |
                                 static_cast<std::size_t>(static_cast<unsigned char>(in[1])) << 8 |
                                 static_cast<unsigned char>(in[2]);
      if (in.size() < 9 + length) return Step::More;
      const auto type = static_cast<std::uint8_t>(in[3]);
      const auto flags = static_cast<std::uint8_t>(in[4]);
      // The top bit of the stream id is reserved and masked off.
      const std::uint32_t stream = h2::read_u32(in.substr(5)) & 0x7fffffffu;
      std::string_view payload = in.substr(9, length);
      // The frame is consumed before it is handled, so a Done leaves in_pos at the next frame.
      connection.in_pos += 9 + length;
      const bool ours = connection.busy && stream == connection.stream_id;
      switch (type) {
        case h2::kData: {
          // Every DATA frame uses connection window, including frames for other streams, so all of
          // them are counted.
          connection.received += length;
          if (connection.received > h2::kOurWindow / 2) {  // both windows topped up again
            h2::frame_head(connection.out, 4, h2::kWindowUpdate, 0, 0);
            h2::u32(connection.out, static_cast<std::uint32_t>(connection.received));
            connection.received = 0;
          }
          if (!ours) break;
          // The first byte gives the pad length; for example a 10-byte payload with pad 3 leaves 6
          // data bytes. A pad longer than the payload is Bad.
          if (flags & h2::kPadded) {
            if (payload.empty() || static_cast<unsigned char>(payload[0]) + 1u > payload.size()) return Step::Bad;
            payload = payload.substr(1, payload.size() - 1 - static_cast<unsigned char>(payload[0]));
          }
          if (!payload.empty()) on_body(connection, payload);
          if (flags & h2::kEndStream) return Step::Done;
          break;
        }
        case h2::kHeaders: {
          if (!ours) break;
          if (flags & h2::kPadded) {
            if (payload.empty() || static_cast<unsigned char>(payload[0]) + 1u > payload.size()) return Step::Bad;
            payload = payload.substr(1, payload.size() - 1 - static_cast<unsigned char>(payload[0]));
          }
          // The PRIORITY flag adds 5 bytes, the dependency and the weight, before the header
          // block.
          if (flags & h2::kPriority) payload.remove_prefix(std::min<std::size_t>(5, payload.size()));
          // Only the first HEADERS frame gives the status, so trailers cannot change it.
          if (connection.h2_status == 0) connection.h2_status = h2::status(payload);
          // A head with END_STREAM has no body; finish then counts an error, since payload is 0.
          if (flags & h2::kEndStream) return Step::Done;
          break;
        }
        case h2::kRstStream:
          if (ours) return Step::Bad;
          break;
        case h2::kSettings:
          if (flags & h2::kAck) break;
          for (std::size_t at = 0; at + 6 <= payload.size(); at += 6) {
            const unsigned id = static_cast<unsigned char>(payload[at]) << 8 | static_cast<unsigned char>(payload[at + 1]);
            const std::uint32_t value = h2::read_u32(payload.substr(at + 2));
            // Setting 4 is the initial window, whose change moves the current stream's window by
            // the difference: 65535 to 1048576 adds 983041. Setting 5 is the largest frame size.
            if (id == 4) {
              connection.stream_window += static_cast<std::int64_t>(value) - connection.initial_window;
              connection.initial_window = value;
            } else if (id == 5) {
              connection.max_frame = value;
            }
          }
          // The ack is queued, and the new settings may let more of the body go.
          h2::frame_head(connection.out, 0, h2::kSettings, h2::kAck, 0);
          pump_body(connection);
          break;
        case h2::kPing:
          if (flags & h2::kAck) break;
          // A PING is echoed back with the ACK flag and its own payload.
          h2::frame_head(connection.out, payload.size(), h2::kPing, h2::kAck, 0);
          connection.out += payload;
          break;
        case h2::kGoaway:
          return Step::Bad;
        case h2::kWindowUpdate:
          if (payload.size() < 4) return Step::Bad;
          // Stream 0 credits the connection window; credit for another stream is ignored.
          if (stream == 0) connection.send_window += h2::read_u32(payload) & 0x7fffffffu;
          else if (ours) connection.stream_window += h2::read_u32(payload) & 0x7fffffffu;
          pump_body(connection);
          break;
        default:
          break;  // priority, push promise (disabled), continuation of a head already read
      }
    }
  }

  void finish(Connection& connection) {
    // A stream counts as good only with status 200 and a non-empty body; otherwise it adds to
    // errors alone. Total time runs to the arrival of the read that ended the stream.
    connection.busy = false;
    ++connection.streams_done;
    const int status = options_.http2 ? connection.h2_status : connection.response.status;
    connection.good = status == 200 && connection.payload > 0;
    if (!connection.good) {
      ++totals_.errors;
      return;
    }
    ++totals_.streams;
    totals_.ttfb.push_back(connection.first_byte - connection.started);
    totals_.total.push_back(connection.arrival - connection.started);
    totals_.events += connection.checker.events();
    switch (connection.checker.verdict()) {
      case EventChecker::Verdict::Whole: ++totals_.whole; break;
      case EventChecker::Verdict::Broken: ++totals_.broken; break;
      case EventChecker::Verdict::Unchecked: ++totals_.unchecked; break;
    }
  }

  const Options& options_;
  bool idle_;
  std::string body_;
  std::string request_;  // HTTP/1.1: the whole request
  std::string block_;    // HTTP/2: the request's header block
  std::int64_t stop_ = 0;
  Totals totals_;
  std::vector<std::unique_ptr<Connection>> connections_;
};

double micros(std::vector<std::int64_t>& values, double p) {
  // Same index rule as percentile, but nth_element only partly reorders the vector; the result
  // turns nanoseconds into microseconds, so 1500 ns gives 1.5.
  if (values.empty()) return 0;
  const std::size_t at = std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())));
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(at), values.end());
  return static_cast<double>(values[at]) / 1000.0;
}

// Reads the body once, builds every Engine before any thread starts so all share one start time,
// and runs each on its own thread over connections t, t + threads and so on. It then merges their
// totals and prints the figures with the process's CPU time; idle mode also prints the held count
// and then blocks.
int run_many(const Options& options, bool idle) {
  std::ifstream file(options.body_file, std::ios::binary);
  const std::string body((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // Threads never outnumber connections; with 3 threads and 10 connections, thread 0 gets 0, 3, 6
  // and 9.
  const int threads = std::min(options.threads, options.connections);
  std::vector<std::unique_ptr<Engine>> engines;
  for (int t = 0; t < threads; ++t) engines.push_back(std::make_unique<Engine>(options, idle, body));
  const std::int64_t start = now_ns();
  // The stop time is used only when --seconds was given.
  const std::int64_t stop = start + static_cast<std::int64_t>(options.seconds * 1e9);
  const std::int64_t hard_stop = start + static_cast<std::int64_t>(options.timeout * 1e9);
  // Each pointer refers to the totals_ of an engine that stays alive until the process ends.
  std::vector<const Totals*> results(static_cast<std::size_t>(threads));
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([&, t] { results[static_cast<std::size_t>(t)] = &engines[static_cast<std::size_t>(t)]->run(t, threads, start, stop, hard_stop); });
  for (auto& worker : workers) worker.join();
  const double elapsed = static_cast<double>(now_ns() - start) / 1e9;
  Totals all;
  for (const Totals* totals : results) {
    all.streams += totals->streams;
    all.errors += totals->errors;
    all.events += totals->events;
    all.whole += totals->whole;
    all.broken += totals->broken;
    all.unchecked += totals->unchecked;
    all.held += totals->held;
    all.delays.insert(all.delays.end(), totals->delays.begin(), totals->delays.end());
    all.ttfb.insert(all.ttfb.end(), totals->ttfb.begin(), totals->ttfb.end());
    all.total.insert(all.total.end(), totals->total.begin(), totals->total.end());
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // User plus system time of the whole process, all threads included, in milliseconds.
  const double cpu_ms = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                        static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
  std::printf("streams=%ld errors=%ld events=%ld whole=%ld broken=%ld unchecked=%ld delay_p50_us=%.1f "
              "delay_p99_us=%.1f ttfb_p50_us=%.0f total_p50_us=%.0f total_p99_us=%.0f cpu_ms=%.0f seconds=%.2f\n",
              all.streams, all.errors, all.events, all.whole, all.broken, all.unchecked, micros(all.delays, 0.5),
              micros(all.delays, 0.99), micros(all.ttfb, 0.5), micros(all.total, 0.5), micros(all.total, 0.99),
              cpu_ms, elapsed);
  // Events mode exits with 1 when no stream succeeded.
  if (!idle) return all.streams > 0 ? 0 : 1;
  std::printf("held %ld\n", all.held);
  std::fflush(stdout);
  for (;;) ::pause();  // the caller ends the process, which closes every connection at once
}

int usage() {
  // Prints the usage text; status 2 marks a command-line error.
  std::fprintf(stderr,
               "usage: stream_client stream|hold|events|idle --port N --body FILE [--path P] [--connections N]\n"
               "       [--seconds S] [--streams K] [--header 'name: value'] [--http2 1] [--ramp-ms MS]\n"
               "       [--threads T] [--timeout S]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // A bad or missing argument, an unknown mode, a port of 0, a missing body file or fewer than 1
  // connection all end in usage.
  if (argc < 2) return usage();
  Options options;
  options.mode = argv[1];
  // Arguments are read as name/value pairs, so a last name with no value after it is ignored.
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string_view name = argv[i];
    const char* value = argv[i + 1];
    // atoi gives 0 for text that is not a number, so an unreadable port ends in usage.
    if (name == "--port") options.port = static_cast<unsigned short>(std::atoi(value));
    else if (name == "--path") options.path = value;
    else if (name == "--body") options.body_file = value;
    else if (name == "--connections") options.connections = std::atoi(value);
    else if (name == "--seconds") options.seconds = std::atof(value), options.seconds_given = true;
    else if (name == "--header") options.header = value;
    else if (name == "--http2") options.http2 = std::atoi(value) != 0;
    else if (name == "--streams") options.streams = std::atoi(value);
    else if (name == "--ramp-ms") options.ramp_ms = std::atof(value);
    else if (name == "--threads") options.threads = std::max(1, std::atoi(value));
    else if (name == "--timeout") options.timeout = std::atof(value);
    else return usage();
  }
  if (options.port == 0 || options.body_file.empty() || options.connections < 1) return usage();
  if (options.mode == "stream") return run_streams(options);
  if (options.mode == "hold") return run_hold(options);
  if (options.mode == "events") return run_many(options, false);
  if (options.mode == "idle") return run_many(options, true);
  return usage();
}
