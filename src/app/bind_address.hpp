#pragma once
// The listen address of the server: an IPv4 address and a port, or an IPv6 address in square
// brackets (optionally with a numeric scope id) and a port. Host names are not resolved.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <boost/asio/ip/tcp.hpp>

namespace quorvane {

// The parser's only failure text.
inline constexpr std::string_view kInvalidSocketAddress = "invalid socket address syntax";

class BindAddress {
 public:
  static std::expected<BindAddress, std::string> parse(std::string_view text);

  const boost::asio::ip::tcp::endpoint& endpoint() const { return endpoint_; }
  // "127.0.0.1:8080", "[::1]:8080" (IPv6 written in its canonical compressed form).
  std::string display() const;

  bool operator==(const BindAddress&) const = default;

 private:
  explicit BindAddress(boost::asio::ip::tcp::endpoint endpoint) : endpoint_(endpoint) {}
  boost::asio::ip::tcp::endpoint endpoint_;
};

}  // namespace quorvane
