#pragma once
// A small HTTP/1.1 peer on a loopback port, run on its own thread, for tests that need a peer
// to misbehave byte by byte (the HTTP client's, the classifier's, the roads' against hostile
// peers). Each request is answered by a handler that scripts the raw bytes: written in parts with
// an optional pause between them, then the connection is kept, closed, or left silent. Where
// well-formed replies suffice, stand_in_peers.hpp is simpler.

#include <boost/asio.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/http/header_list.hpp"
#include "support/wait.hpp"

namespace quorvane::testing {

namespace asio = boost::asio;

struct TestRequest {
  std::string method;
  std::string target;
  http::HeaderList headers;
  std::string body;
  int connection = 0;  // which accepted connection carried it, from 1
};

struct TestReply {
  std::vector<std::string> parts = {};
  std::chrono::milliseconds gap{0};
  bool hang = false;   // after the parts: stay silent until the client goes away
  bool close = false;  // after the parts: close the connection
};

inline std::string response_text(int status, std::string_view reason, std::string_view body,
                                 std::string_view extra_headers = "") {
  return std::string("HTTP/1.1 ") + std::to_string(status) + " " + std::string(reason) +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + std::string(extra_headers) + "\r\n" +
         std::string(body);
}

inline TestReply reply(int status, std::string_view reason, std::string_view body, std::string_view extra = "") {
  return TestReply{{response_text(status, reason, body, extra)}};
}

class TestServer {
 public:
  using Handler = std::function<TestReply(const TestRequest&)>;

  explicit TestServer(Handler handler) : handler_(std::move(handler)), acceptor_(io_) {
    const asio::ip::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(asio::socket_base::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen(1024);
    port_ = acceptor_.local_endpoint().port();
    asio::co_spawn(io_, accept_loop(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~TestServer() {
    io_.stop();
    thread_.join();
  }

  unsigned short port() const { return port_; }
  std::string url(std::string_view path = "/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  int connections() const { return connections_; }
  int closed_by_client() const { return closed_; }
  std::uint64_t bytes_written() const { return bytes_written_; }
  std::vector<TestRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  // Waits until `condition`, which looks at this server's record (connections, closes, requests,
  // bytes written), holds; woken by each change to that record. False when `limit` passed first.
  bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit = kDefaultWait) const {
    std::unique_lock lock(change_mutex_);
    return changed_.wait_for(lock, limit, condition);
  }
  // For conditions that look beyond the server (another process, a log): polled.
  static bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = kDefaultWait) {
    return testing::eventually(condition, limit);
  }

 private:
  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      const int connection = ++connections_;
      record_change();
      asio::co_spawn(io_, serve(std::move(socket), connection), asio::detached);
    }
  }

  asio::awaitable<void> serve(asio::ip::tcp::socket socket, int connection) {
    std::string buffer;
    for (;;) {
      auto [ec, n] = co_await asio::async_read_until(socket, asio::dynamic_buffer(buffer), "\r\n\r\n",
                                                     asio::as_tuple(asio::use_awaitable));
      if (ec) {
        ++closed_;
        record_change();
        co_return;
      }
      TestRequest request = parse_head(std::string_view(buffer).substr(0, n));
      request.connection = connection;
      buffer.erase(0, n);
      std::size_t length = 0;
      if (auto value = request.headers.get("content-length")) length = std::stoul(std::string(*value));
      if (buffer.size() < length) {
        auto [read_ec, _] = co_await asio::async_read(socket, asio::dynamic_buffer(buffer),
                                                      asio::transfer_exactly(length - buffer.size()),
                                                      asio::as_tuple(asio::use_awaitable));
        if (read_ec) {
          ++closed_;
          record_change();
          co_return;
        }
      }
      request.body = buffer.substr(0, length);
      buffer.erase(0, length);
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      record_change();
      const TestReply answer = handler_(request);
      asio::steady_timer timer(io_);
      for (std::size_t i = 0; i < answer.parts.size(); ++i) {
        if (i > 0 && answer.gap.count() > 0) {
          timer.expires_after(answer.gap);
          co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
        }
        auto [write_ec, written] =
            co_await asio::async_write(socket, asio::buffer(answer.parts[i]), asio::as_tuple(asio::use_awaitable));
        bytes_written_ += written;
        record_change();
        if (write_ec) {
          ++closed_;
          record_change();
          co_return;
        }
      }
      if (answer.hang) {
        char byte;
        co_await socket.async_read_some(asio::buffer(&byte, 1), asio::as_tuple(asio::use_awaitable));
        ++closed_;
        record_change();
        co_return;
      }
      if (answer.close) {
        boost::system::error_code ignored;
        socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        co_return;
      }
    }
  }

  // Wakes the waiters after a change; taking the lock first means none misses it.
  void record_change() {
    { std::lock_guard lock(change_mutex_); }
    changed_.notify_all();
  }

  static TestRequest parse_head(std::string_view head) {
    TestRequest request;
    auto line_end = head.find("\r\n");
    const auto request_line = head.substr(0, line_end);
    const auto first_space = request_line.find(' ');
    const auto second_space = request_line.find(' ', first_space + 1);
    request.method = std::string(request_line.substr(0, first_space));
    request.target = std::string(request_line.substr(first_space + 1, second_space - first_space - 1));
    head.remove_prefix(line_end + 2);
    while ((line_end = head.find("\r\n")) != std::string_view::npos && line_end > 0) {
      const auto line = head.substr(0, line_end);
      const auto colon = line.find(':');
      auto value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      request.headers.add(std::string(line.substr(0, colon)), std::string(value));
      head.remove_prefix(line_end + 2);
    }
    return request;
  }

  Handler handler_;
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  unsigned short port_ = 0;
  std::thread thread_;
  std::atomic<int> connections_{0};
  std::atomic<int> closed_{0};
  std::atomic<std::uint64_t> bytes_written_{0};
  mutable std::mutex mutex_;
  std::vector<TestRequest> requests_;
  mutable std::mutex change_mutex_;
  mutable std::condition_variable changed_;
};

}  // namespace quorvane::testing
