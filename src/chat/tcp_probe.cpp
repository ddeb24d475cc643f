/*
 * Runs a one-shot TCP reachability check that writes one log line. tcp_probe races connect_to
 * against expire on a shared Attempt, and whichever finishes first decides the line. connect_to
 * connects directly to an address literal, or else resolves the host with a numeric port and tries
 * the results. expire waits out the limit, then cancels the resolver and closes the socket so the
 * connecting branch ends. spawn_tcp_probe starts the probe detached on a fresh strand.
 */
#include "chat/tcp_probe.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <charconv>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include "platform/error_code_text.hpp"
#include "platform/log/log.hpp"

namespace quorvane {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr std::string_view kTarget = "quorvane::server";

// An address literal with its port needs no lookup: "1.2.3.4:443" or "[::1]:443".
std::optional<tcp::endpoint> parse_endpoint(std::string_view address) {
  // The last colon splits host from port, so an IPv6 literal's inner colons stay in the host:
  // "[::1]:443" gives host "[::1]" and port "443".
  std::size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = address.substr(0, colon);
  std::string_view port_text = address.substr(colon + 1);
  bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
  if (bracketed) host = host.substr(1, host.size() - 2);
  unsigned short port = 0;
  auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  // The whole port text must parse and fit an unsigned short: "", "44x" and "70000" all fail.
  if (ec != std::errc() || end != port_text.data() + port_text.size() || port_text.empty()) return std::nullopt;
  boost::system::error_code parse_error;
  auto ip = asio::ip::make_address(std::string(host), parse_error);
  if (parse_error || ip.is_v6() != bracketed) return std::nullopt;
  return tcp::endpoint(ip, port);
}

struct Attempt {
  // Resolver and socket share the probe's executor, so expire can cancel or close whichever is in
  // use.
  explicit Attempt(const asio::any_io_executor& executor) : resolver(executor), socket(executor) {}
  tcp::resolver resolver;
  tcp::socket socket;
};

// The outcome of resolving and connecting: empty on success, the error text otherwise.
asio::awaitable<std::optional<std::string>> connect_to(Attempt& attempt, std::string_view address) {
  if (auto endpoint = parse_endpoint(address)) {
    boost::system::error_code ec;
    co_await attempt.socket.async_connect(*endpoint, asio::redirect_error(asio::use_awaitable, ec));
    // The error code's display text becomes the "unreachable" detail.
    if (ec) co_return error_code_display(ec);
    co_return std::nullopt;
  }
  std::size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) co_return std::string("invalid socket address");
  std::string_view port_text = address.substr(colon + 1);
  unsigned short port = 0;
  auto [end, parse_ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (parse_ec != std::errc() || end != port_text.data() + port_text.size() || port_text.empty())
    co_return std::string("invalid port value");

  boost::system::error_code ec;
  // numeric_service takes the port text as a number, with no service-name lookup.
  auto results = co_await attempt.resolver.async_resolve(std::string(address.substr(0, colon)), std::string(port_text),
                                                         tcp::resolver::numeric_service,
                                                         asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return error_code_display(ec);
  // An empty result gets its own text instead of a connect attempt over no endpoints.
  if (results.empty()) co_return std::string("could not resolve to any address");
  // Tries the resolved endpoints in order until one connects; on failure, ec holds the error
  // reported.
  co_await asio::async_connect(attempt.socket, results, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return error_code_display(ec);
  co_return std::nullopt;
}

asio::awaitable<void> expire(Attempt& attempt, std::chrono::milliseconds limit) {
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  boost::system::error_code ec;
  // Reached either when the limit passes or when the connect branch won and this wait was
  // cancelled. The attempt is torn down in both cases.
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  // Abandon the lookup or attempt under way even where an operation ignores cancellation.
  attempt.resolver.cancel();
  boost::system::error_code ignored;
  attempt.socket.close(ignored);
}

}  // namespace

asio::awaitable<void> tcp_probe(std::string address, std::chrono::milliseconds limit) {
  using namespace asio::experimental::awaitable_operators;
  Attempt attempt(co_await asio::this_coro::executor);
  // The variant's index 0 holds connect_to's optional error text; index 1 means expire finished
  // first. The losing branch is cancelled.
  auto outcome = co_await (connect_to(attempt, address) || expire(attempt, limit));
  if (outcome.index() == 1) {
    // A 5000 ms limit logs "timed out (5s)".
    log::error(kTarget, "TCP probe {} \u2192 timed out ({}s)", address,
               std::chrono::duration<double>(limit).count());
  } else if (const auto& failure = std::get<0>(outcome)) {
    log::error(kTarget, "TCP probe {} \u2192 unreachable: {}", address, *failure);
  } else {
    log::info(kTarget, "TCP probe {} \u2192 reachable", address);
  }
  boost::system::error_code ignored;
  // Closed whatever the outcome, so a connected socket is released before the Attempt goes out of
  // scope.
  attempt.socket.close(ignored);
}

// The coroutine takes ownership of the address for its whole run. The caller's executor serves
// only to make the strand.
void spawn_tcp_probe(const asio::any_io_executor& executor, std::string address, std::chrono::milliseconds limit) {
  // One strand per probe: the attempt and its timer never touch the sockets at the same time.
  asio::co_spawn(asio::make_strand(executor), tcp_probe(std::move(address), limit), asio::detached);
}

}  // namespace quorvane
