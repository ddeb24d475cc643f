#include "platform/http/client/curl_body_source.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/http/client/cancel_on_signal.hpp"

namespace quorvane::http {

CurlBodySource::~CurlBodySource() {
  if (!finished_) engine_->cancel(std::move(transfer_));
}

std::optional<BodyPiece> CurlBodySource::try_next() {
  bool resume = false;
  auto ready = transfer_->try_pull(resume);
  if (resume) engine_->resume(transfer_);
  if (ready && (!*ready || !**ready)) finished_ = true;
  return ready;
}

boost::asio::awaitable<BodyPiece> CurlBodySource::next() {
  for (;;) {
    if (auto ready = try_next()) co_return std::move(*ready);
    // Woken rather than handed a chunk: the pull happens once this coroutine runs again, by when
    // libcurl has usually delivered more of the same read.
    co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(Transfer::Arrived)>(
        [this](auto handler) {
          cancel_on_signal(handler, engine_, transfer_);
          bool resume_now = false;
          transfer_->await_arrival(PendingCompletion<Transfer::Arrived>::bind(std::move(handler)), resume_now);
          if (resume_now) engine_->resume(transfer_);
        },
        boost::asio::use_awaitable);
  }
}

}  // namespace quorvane::http
