// Load client for event-stream replies over HTTP/1.1 keep-alive connections, which wrk and h2load
// do not measure: the time to the first body byte and the payload rate of whole streams.
//
//   stream_client stream --port P --body FILE [--path /v1/chat/completions] [--connections 1]
//                        [--seconds 10]
//       Each connection sends the body again and again; prints one line of
//       key=value figures: streams, errors, ttfb_p50_us, ttfb_p99_us, total_p50_us, total_p99_us,
//       payload_bytes_per_s.
//   stream_client hold --port P --body FILE [--connections 1000]
//       Opens the connections one after another, waits for each stream's first body byte, prints
//       "held N" and keeps them all open until the process is ended (or ends at once, with
//       status 1, when a stream fails to open).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  std::string mode;
  unsigned short port = 0;
  std::string path = "/v1/chat/completions";
  std::string body_file;
  int connections = 1;
  double seconds = 10;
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
  explicit ResponseReader(int fd) : fd_(fd) {}

  struct Result {
    int status = 0;
    std::size_t payload = 0;
    Clock::time_point first_body_byte;
    bool keep_alive = true;
  };

  // `stop_after_first_byte` returns as soon as the first body byte is in.
  std::optional<Result> read(bool stop_after_first_byte = false) {
    Result result;
    std::size_t head_end;
    while ((head_end = buffer_.find("\r\n\r\n")) == std::string::npos)
      if (!fill()) return std::nullopt;
    const std::string head = buffer_.substr(0, head_end);
    buffer_.erase(0, head_end + 4);
    if (head.size() < 12 || head.compare(0, 5, "HTTP/") != 0) return std::nullopt;
    result.status = std::atoi(head.c_str() + 9);
    std::string lower(head);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    const bool chunked = lower.find("transfer-encoding: chunked") != std::string::npos;
    result.keep_alive = lower.find("connection: close") == std::string::npos;
    long length = -1;
    if (auto at = lower.find("content-length:"); at != std::string::npos) length = std::atol(lower.c_str() + at + 15);

    auto note_body = [&](std::size_t bytes) {
      if (bytes > 0 && result.payload == 0) result.first_body_byte = Clock::now();
      result.payload += bytes;
    };
    if (!chunked) {
      if (length < 0) return std::nullopt;
      while (buffer_.size() < static_cast<std::size_t>(length)) {
        if (stop_after_first_byte && !buffer_.empty()) break;
        if (!fill()) return std::nullopt;
      }
      const std::size_t take = std::min(buffer_.size(), static_cast<std::size_t>(length));
      note_body(take);
      buffer_.erase(0, take);
      return result;
    }
    for (;;) {
      std::size_t line_end;
      while ((line_end = buffer_.find("\r\n")) == std::string::npos)
        if (!fill()) return std::nullopt;
      const std::size_t size = std::strtoul(buffer_.c_str(), nullptr, 16);
      buffer_.erase(0, line_end + 2);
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
        if (stop_after_first_byte) return result;
      }
      while (buffer_.size() < 2)
        if (!fill()) return std::nullopt;
      buffer_.erase(0, 2);
    }
  }

 private:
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

std::string request_bytes(const Options& options) {
  std::ifstream file(options.body_file, std::ios::binary);
  const std::string body((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  return "POST " + options.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
         "Accept: text/event-stream\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

long percentile(std::vector<long>& values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t at = std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())));
  return values[at];
}

int run_streams(const Options& options) {
  const std::string request = request_bytes(options);
  std::mutex mutex;
  std::vector<long> ttfb, total;
  std::size_t payload = 0;
  long errors = 0;
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.seconds));
  std::vector<std::thread> workers;
  for (int c = 0; c < options.connections; ++c) {
    workers.emplace_back([&] {
      std::vector<long> my_ttfb, my_total;
      std::size_t my_payload = 0;
      long my_errors = 0;
      int fd = -1;
      while (Clock::now() < deadline) {
        if (fd < 0 && (fd = connect_loopback(options.port)) < 0) {
          ++my_errors;
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
          continue;
        }
        ResponseReader reader(fd);
        const auto sent = Clock::now();
        std::optional<ResponseReader::Result> result;
        if (send_all(fd, request)) result = reader.read();
        const auto done = Clock::now();
        if (!result || result->status != 200 || result->payload == 0) {
          ++my_errors;
          ::close(fd);
          fd = -1;
          continue;
        }
        my_ttfb.push_back(std::chrono::duration_cast<std::chrono::microseconds>(result->first_body_byte - sent).count());
        my_total.push_back(std::chrono::duration_cast<std::chrono::microseconds>(done - sent).count());
        my_payload += result->payload;
        if (!result->keep_alive) {
          ::close(fd);
          fd = -1;
        }
      }
      if (fd >= 0) ::close(fd);
      std::lock_guard lock(mutex);
      ttfb.insert(ttfb.end(), my_ttfb.begin(), my_ttfb.end());
      total.insert(total.end(), my_total.begin(), my_total.end());
      payload += my_payload;
      errors += my_errors;
    });
  }
  for (auto& worker : workers) worker.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("streams=%zu errors=%ld ttfb_p50_us=%ld ttfb_p99_us=%ld total_p50_us=%ld total_p99_us=%ld "
              "payload_bytes_per_s=%.0f streams_per_s=%.1f\n",
              total.size(), errors, percentile(ttfb, 0.5), percentile(ttfb, 0.99), percentile(total, 0.5),
              percentile(total, 0.99), static_cast<double>(payload) / elapsed,
              static_cast<double>(total.size()) / elapsed);
  return total.empty() ? 1 : 0;
}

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
    if (send_all(fd, request)) result = reader.read(true);
    if (!result || result->status != 200) {
      std::fprintf(stderr, "hold: stream %d did not open\n", c);
      ::close(fd);
      break;
    }
    sockets.push_back(fd);
  }
  std::printf("held %zu\n", sockets.size());
  std::fflush(stdout);
  if (static_cast<int>(sockets.size()) != options.connections) return 1;
  for (;;) ::pause();  // the caller ends the process, which closes every stream at once
}

int usage() {
  std::fprintf(stderr,
               "usage: stream_client stream|hold --port N --body FILE [--path P] [--connections N] [--seconds S]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  Options options;
  options.mode = argv[1];
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string_view name = argv[i];
    const char* value = argv[i + 1];
    if (name == "--port") options.port = static_cast<unsigned short>(std::atoi(value));
    else if (name == "--path") options.path = value;
    else if (name == "--body") options.body_file = value;
    else if (name == "--connections") options.connections = std::atoi(value);
    else if (name == "--seconds") options.seconds = std::atof(value);
    else return usage();
  }
  if (options.port == 0 || options.body_file.empty() || options.connections < 1) return usage();
  if (options.mode == "stream") return run_streams(options);
  if (options.mode == "hold") return run_hold(options);
  return usage();
}
