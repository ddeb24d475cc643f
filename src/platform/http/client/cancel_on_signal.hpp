#pragma once
// Lets a waiting call be cancelled through its handler's cancellation slot (as with
// `operator||` on awaitables): the signal asks the curl thread to take the transfer off, which
// completes the call with a Cancelled error. Holds only weak references, so a late signal is
// harmless.

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/cancellation_type.hpp>

#include <memory>
#include <new>

#include "platform/http/client/curl_engine.hpp"
#include "platform/http/client/transfer.hpp"

namespace quorvane::http {

template <typename Handler>
void cancel_on_signal(Handler& handler, const std::shared_ptr<CurlEngine>& engine,
                      const std::shared_ptr<Transfer>& transfer) {
  auto slot = boost::asio::get_associated_cancellation_slot(handler);
  if (!slot.is_connected()) return;
  slot.assign([weak_engine = std::weak_ptr(engine), weak_transfer = std::weak_ptr(transfer)](
                  boost::asio::cancellation_type type) {
    if (type == boost::asio::cancellation_type::none) return;
    auto engine = weak_engine.lock();
    auto transfer = weak_transfer.lock();
    if (!engine || !transfer) return;
    // Emitted from anywhere, nghttp2's callbacks included, so it must not throw. A cancellation
    // that cannot be posted for want of memory is dropped: the call then runs to its own end.
    try {
      engine->cancel(std::move(transfer));
    } catch (const std::bad_alloc&) {
    }
  });
}

}  // namespace quorvane::http
