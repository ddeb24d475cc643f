#pragma once
// A loopback port held by the test: listening, so that a proxy told to bind there meets an address
// in use; or bound and never listening, so that a connection there is refused, however many other
// tests on the machine take ports meanwhile (a port only found free could be taken by any of them).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorvane::testing {

class HeldPort {
 public:
  enum class Mode { Listening, Refusing };
  explicit HeldPort(Mode mode = Mode::Listening) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    if (mode == Mode::Listening) {
      EXPECT_EQ(::listen(fd_, 1), 0);
    }
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;
  ~HeldPort() { ::close(fd_); }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// A loopback URL on which connections are refused for the rest of the test process.
inline std::string refused_loopback_url(const std::string& path) {
  static auto* held = new std::vector<std::unique_ptr<HeldPort>>();
  held->push_back(std::make_unique<HeldPort>(HeldPort::Mode::Refusing));
  return "http://127.0.0.1:" + std::to_string(held->back()->port()) + path;
}

}  // namespace quorvane::testing
