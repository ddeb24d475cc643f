// Throughput of the HTTP client against wrk: both drive the same loopback HTTP/1.1 server with
// 64 concurrent keep-alive connections for a fixed time, one after the other in the same run.
// Prints requests per second and p99 latency of each and the ratio client / wrk.
//
//   client_bench [seconds=5] [connections=64]

#include <boost/asio.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/http/client/http_client.hpp"

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

const std::string request_body = R"({"model":"m","messages":[{"role":"user","content":"hi"}]})";
const std::string reply_text =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 44\r\n\r\n"
    R"({"id":"c1","object":"chat.completion","x":1})";

std::size_t content_length(std::string_view head) {
  for (std::size_t pos = 0; (pos = head.find("\r\n", pos)) != std::string_view::npos;) {
    pos += 2;
    constexpr std::string_view name = "content-length:";
    if (head.size() - pos < name.size()) break;
    bool match = true;
    for (std::size_t i = 0; i < name.size() && match; ++i)
      match = std::tolower(static_cast<unsigned char>(head[pos + i])) == name[i];
    if (match) return std::stoul(std::string(head.substr(pos + name.size(), 20)));
  }
  return 0;
}

// A minimal keep-alive server answering every request with the same small JSON body.
class BenchServer {
 public:
  explicit BenchServer(int threads) : acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
    acceptor_.listen(1024);
    asio::co_spawn(io_, accept_loop(), asio::detached);
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~BenchServer() {
    io_.stop();
    for (auto& t : threads_) t.join();
  }
  int accepted() const { return accepted_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/v1/chat/completions"; }

 private:
  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      socket.set_option(asio::ip::tcp::no_delay(true));
      ++accepted_;
      asio::co_spawn(io_, serve(std::move(socket)), asio::detached);
    }
  }
  static asio::awaitable<void> serve(asio::ip::tcp::socket socket) {
    std::string buffer;
    for (;;) {
      auto [ec, n] = co_await asio::async_read_until(socket, asio::dynamic_buffer(buffer), "\r\n\r\n",
                                                     asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      const std::size_t total = n + content_length(std::string_view(buffer).substr(0, n));
      if (buffer.size() < total) {
        auto [read_ec, _] = co_await asio::async_read(socket, asio::dynamic_buffer(buffer),
                                                      asio::transfer_exactly(total - buffer.size()),
                                                      asio::as_tuple(asio::use_awaitable));
        if (read_ec) co_return;
      }
      buffer.erase(0, total);
      auto [write_ec, _] = co_await asio::async_write(socket, asio::buffer(reply_text), asio::as_tuple(asio::use_awaitable));
      if (write_ec) co_return;
    }
  }

  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::vector<std::thread> threads_;
  std::atomic<int> accepted_{0};
};

struct Figures {
  double requests_per_second = 0;
  double p99_ms = 0;
  std::uint64_t errors = 0;
};

Figures run_client(const std::string& url, int connections, std::chrono::seconds duration, int io_threads) {
  auto client = quorvane::http::HttpClient::create({.total_timeout = 30s, .connect_timeout = 10s,
                                                    .pool_idle_timeout = 30s, .tcp_keepalive = 15s});
  if (!client) {
    std::cerr << "client: " << client.error().display() << "\n";
    std::exit(1);
  }
  asio::io_context io;
  std::mutex mutex;
  std::vector<double> latencies;
  std::atomic<std::uint64_t> done{0}, errors{0};
  Clock::time_point start, deadline;
  const auto worker = [&]() -> asio::awaitable<void> {
    std::vector<double> mine;
    mine.reserve(1 << 16);
    while (Clock::now() < deadline) {
      const auto t0 = Clock::now();
      auto response = co_await client->post_json(url, request_body);
      const auto t1 = Clock::now();
      if (!response || response->head.status != 200) {
        ++errors;
        continue;
      }
      mine.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
      ++done;
    }
    std::lock_guard lock(mutex);
    latencies.insert(latencies.end(), mine.begin(), mine.end());
  };
  // Warm the pool up first, outside the measured window.
  deadline = Clock::now() + 300ms;
  for (int i = 0; i < connections; ++i) asio::co_spawn(io, worker(), asio::detached);
  io.run();
  io.restart();
  latencies.clear();
  done = 0;
  errors = 0;

  start = Clock::now();
  deadline = start + duration;
  for (int i = 0; i < connections; ++i) asio::co_spawn(io, worker(), asio::detached);
  std::vector<std::thread> threads;
  for (int i = 1; i < io_threads; ++i) threads.emplace_back([&] { io.run(); });
  io.run();
  for (auto& t : threads) t.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  std::sort(latencies.begin(), latencies.end());
  Figures figures;
  figures.requests_per_second = static_cast<double>(done) / elapsed;
  figures.p99_ms = latencies.empty() ? 0 : latencies[latencies.size() * 99 / 100];
  figures.errors = errors;
  return figures;
}

// The number that follows `label` (and blanks) in wrk's report, with its unit suffix if any.
std::optional<std::pair<double, std::string>> number_after(const std::string& text, std::string_view label) {
  const auto at = text.find(label);
  if (at == std::string::npos) return std::nullopt;
  std::size_t pos = at + label.size();
  while (pos < text.size() && text[pos] == ' ') ++pos;
  std::size_t used = 0;
  double value;
  try {
    value = std::stod(text.substr(pos), &used);
  } catch (...) {
    return std::nullopt;
  }
  std::string unit;
  for (pos += used; pos < text.size() && std::isalpha(static_cast<unsigned char>(text[pos])); ++pos) unit += text[pos];
  return std::pair(value, unit);
}

double to_ms(double value, const std::string& unit) {
  if (unit == "us") return value / 1000;
  if (unit == "s") return value * 1000;
  return value;
}

Figures run_wrk(const std::string& url, int connections, std::chrono::seconds duration, int threads) {
  const std::string script = "/tmp/client_bench_" + std::to_string(::getpid()) + ".lua";
  std::ofstream(script) << "wrk.method = \"POST\"\nwrk.body = '" << request_body
                        << "'\nwrk.headers[\"Content-Type\"] = \"application/json\"\n";
  const std::string command = "wrk --latency -t" + std::to_string(threads) + " -c" + std::to_string(connections) +
                              " -d" + std::to_string(duration.count()) + "s -s " + script + " " + url + " 2>&1";
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    ::pclose(pipe);
  }
  std::remove(script.c_str());
  Figures figures;
  if (auto rps = number_after(output, "Requests/sec:")) figures.requests_per_second = rps->first;
  if (auto p99 = number_after(output, "99%")) figures.p99_ms = to_ms(p99->first, p99->second);
  if (auto bad = number_after(output, "Non-2xx or 3xx responses:")) figures.errors = static_cast<std::uint64_t>(bad->first);
  if (figures.requests_per_second == 0) std::cerr << "wrk gave no figures:\n" << output << "\n";
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  const std::chrono::seconds duration(argc > 1 ? std::atoi(argv[1]) : 5);
  const int connections = argc > 2 ? std::atoi(argv[2]) : 64;
  BenchServer server(2);
  const auto wrk = run_wrk(server.url(), connections, duration, 2);
  const int wrk_connections = server.accepted();
  const auto client = run_client(server.url(), connections, duration, 2);
  const int client_connections = server.accepted() - wrk_connections;
  std::printf("%-8s %12s %10s %8s %12s\n", "driver", "requests/s", "p99 ms", "errors", "connections");
  std::printf("%-8s %12.0f %10.3f %8llu %12d\n", "wrk", wrk.requests_per_second, wrk.p99_ms,
              static_cast<unsigned long long>(wrk.errors), wrk_connections);
  std::printf("%-8s %12.0f %10.3f %8llu %12d\n", "client", client.requests_per_second, client.p99_ms,
              static_cast<unsigned long long>(client.errors), client_connections);
  const double ratio = wrk.requests_per_second > 0 ? client.requests_per_second / wrk.requests_per_second : 0;
  std::printf("client / wrk: %.2f (goal >= 0.50)\n", ratio);
  return 0;
}
