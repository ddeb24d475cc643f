/*
 * Parses and prints the server's listen address. parse() chooses IPv6 or IPv4 by a leading '[',
 * hands the address part to inet_pton and the port to a strict decimal reader, and turns every
 * rejection into the single kInvalidSocketAddress text. display() writes IPv4 addresses through
 * asio and IPv6 ones through a local compressed formatter, adding "%scope" only when the scope id
 * is non-zero.
 */
#include "app/bind_address.hpp"

#include <arpa/inet.h>

#include <array>
#include <limits>
#include <optional>

#include <fmt/format.h>

namespace quorvane {

namespace asio = boost::asio;

namespace {

// Decimal digits only, no sign; leading zeros are allowed.
template <typename T>
std::optional<T> parse_decimal(std::string_view text) {
  // Every character is checked before any digit is added, so a sign, a space or an empty text
  // fails.
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  // The value is checked after each digit and T has at most 32 bits here, so the 64-bit sum cannot
  // wrap; "65536" read as a 16-bit port ends at 65536 > 65535 and fails, and "0008080" gives 8080.
  std::uint64_t value = 0;
  for (char c : text) {
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > std::numeric_limits<T>::max()) return std::nullopt;
  }
  return static_cast<T>(value);
}

// inet_pton wants a NUL-terminated string and stops at nothing else; reject embedded NULs first.
std::optional<std::string> c_string(std::string_view text) {
  if (text.empty() || text.find('\0') != std::string_view::npos) return std::nullopt;
  return std::string(text);
}

std::optional<asio::ip::address_v4> parse_v4(std::string_view text) {
  auto owned = c_string(text);
  if (!owned) return std::nullopt;
  asio::ip::address_v4::bytes_type bytes{};
  // inet_pton returns 1 only when the whole text is an address of that family.
  if (inet_pton(AF_INET, owned->c_str(), bytes.data()) != 1) return std::nullopt;
  return asio::ip::address_v4(bytes);
}

std::optional<asio::ip::address_v6> parse_v6(std::string_view text) {
  std::string_view address = text;
  unsigned long scope = 0;
  // The scope after the first '%' must be decimal and fit 32 bits: "fe80::1%eth0" and "fe80::1%"
  // fail, and "%0" is the same as no scope.
  if (auto percent = text.find('%'); percent != std::string_view::npos) {
    auto parsed = parse_decimal<std::uint32_t>(text.substr(percent + 1));
    if (!parsed) return std::nullopt;
    scope = *parsed;
    address = text.substr(0, percent);
  }
  auto owned = c_string(address);
  if (!owned) return std::nullopt;
  asio::ip::address_v6::bytes_type bytes{};
  if (inet_pton(AF_INET6, owned->c_str(), bytes.data()) != 1) return std::nullopt;
  return asio::ip::address_v6(bytes, scope);
}

// RFC 5952: lower-case hex, the longest run of two or more zero groups (the first on a tie) as
// "::", and IPv4-mapped addresses with their last 32 bits in dotted form.
std::string format_v6(const asio::ip::address_v6& address) {
  auto bytes = address.to_bytes();
  std::array<unsigned, 8> groups{};
  for (std::size_t i = 0; i < 8; ++i) groups[i] = (unsigned{bytes[2 * i]} << 8) | bytes[2 * i + 1];

  if (address.is_v4_mapped())
    return fmt::format("::ffff:{}.{}.{}.{}", bytes[12], bytes[13], bytes[14], bytes[15]);

  // A strict '>' keeps the first of two equally long zero runs; in 1:0:0:2:0:0:0:3 the run
  // starting at group 4 wins with length 3.
  int best_start = -1, best_len = 0;
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int start = i;
    while (i < 8 && groups[i] == 0) ++i;
    if (i - start > best_len) {
      best_start = start;
      best_len = i - start;
    }
  }
  // A single zero group is written as "0" rather than "::".
  if (best_len < 2) best_start = -1;

  std::string out;
  // After "::" no further ':' is added, because `out` already ends with one; groups
  // 2001,db8,0,0,0,0,0,1 give "2001:db8::1", and all zeros give "::".
  for (int i = 0; i < 8; ++i) {
    if (i == best_start) {
      out += "::";
      i += best_len - 1;
      continue;
    }
    if (!out.empty() && out.back() != ':') out += ':';
    out += fmt::format("{:x}", groups[i]);
  }
  return out;
}

}  // namespace

std::expected<BindAddress, std::string> BindAddress::parse(std::string_view text) {
  auto fail = [] { return std::unexpected(std::string(kInvalidSocketAddress)); };
  if (text.starts_with('[')) {
    auto close = text.find(']');
    // Uses the first ']'. "[::1]" fails here, while "[::1]:" passes and then fails on the empty
    // port; "[]:80" fails because the empty address is rejected.
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
      return fail();
    auto address = parse_v6(text.substr(1, close - 1));
    auto port = parse_decimal<std::uint16_t>(text.substr(close + 2));
    if (!address || !port) return fail();
    return BindAddress(asio::ip::tcp::endpoint(*address, *port));
  }
  // Splits at the last colon, so an unbracketed IPv6 text such as "::1:80" leaves "::1" for
  // parse_v4, which rejects it.
  auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return fail();
  auto address = parse_v4(text.substr(0, colon));
  auto port = parse_decimal<std::uint16_t>(text.substr(colon + 1));
  if (!address || !port) return fail();
  return BindAddress(asio::ip::tcp::endpoint(*address, *port));
}

std::string BindAddress::display() const {
  const auto address = endpoint_.address();
  if (address.is_v4()) return fmt::format("{}:{}", address.to_v4().to_string(), endpoint_.port());
  const auto v6 = address.to_v6();
  if (v6.scope_id() != 0)
    return fmt::format("[{}%{}]:{}", format_v6(v6), v6.scope_id(), endpoint_.port());
  return fmt::format("[{}]:{}", format_v6(v6), endpoint_.port());
}

}  // namespace quorvane
