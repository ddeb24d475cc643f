#include "platform/http/client/curl_body_source.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/http/client/cancel_on_signal.hpp"

namespace quorvane::http {

CurlBodySource::~CurlBodySource() {
  if (!finished_) engine_->cancel(std::move(transfer_));
}

boost::asio::awaitable<BodyPiece> CurlBodySource::next() {
  bool resume = false;
  auto ready = transfer_->try_pull(resume);
  if (resume) engine_->resume(transfer_);
  if (!ready) {
    ready = co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(BodyPiece)>(
        [this](auto handler) {
          cancel_on_signal(handler, engine_, transfer_);
          bool resume_now = false;
          transfer_->await_pull(PendingCompletion<BodyPiece>::bind(std::move(handler)), resume_now);
          if (resume_now) engine_->resume(transfer_);
        },
        boost::asio::use_awaitable);
  }
  const BodyPiece& piece = *ready;
  if (!piece || !*piece) finished_ = true;
  co_return std::move(*ready);
}

}  // namespace quorvane::http
