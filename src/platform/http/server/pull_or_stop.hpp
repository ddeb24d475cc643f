#pragma once
// Pulls the next piece of a reply body while watching for the client to go away, so that a body
// source waiting on a slow peer is given up as soon as nobody will read its output.

#include <boost/asio/awaitable.hpp>

#include <optional>

#include "platform/http/body_source.hpp"

namespace quorvane::http {

// The next piece of `source`, or std::nullopt when `stop` completed first (the pull is then
// cancelled and awaited) or when the source threw. `stop` must end when its wait is cancelled.
boost::asio::awaitable<std::optional<BodyPiece>> pull_or_stop(BodySource& source,
                                                             boost::asio::awaitable<void> stop);

}  // namespace quorvane::http
