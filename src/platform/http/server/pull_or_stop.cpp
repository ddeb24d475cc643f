/*
 * Races the source's next piece against `stop`, with both spawned on the current executor;
 * wait_for_one cancels whichever is still running and waits for it before returning.
 */
#include "platform/http/server/pull_or_stop.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quorvane::http {

namespace asio = boost::asio;

boost::asio::awaitable<std::optional<BodyPiece>> pull_or_stop(BodySource& source,
                                                             asio::awaitable<void> stop) {
  auto executor = co_await asio::this_coro::executor;
  auto [order, pull_error, piece, stop_error] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(executor, source.next(), asio::deferred),
          asio::co_spawn(executor, std::move(stop), asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  (void)stop_error;
  // order[0] is the index of the first to finish, 0 being the pull; pull_error holds the exception
  // that source.next() threw.
  if (order[0] != 0 || pull_error) co_return std::nullopt;
  co_return std::optional<BodyPiece>(std::move(piece));
}

}  // namespace quorvane::http
