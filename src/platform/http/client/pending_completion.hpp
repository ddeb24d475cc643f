#pragma once
// A one-shot slot for the handler of an operation that the curl thread completes. Completing posts
// the handler with its result to the handler's own executor, so the awaiting coroutine resumes on
// its io_context and never on the curl thread. While armed it keeps that executor's work count up.

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>

#include <functional>
#include <utility>

namespace quorvane::http {

template <typename Result>
class PendingCompletion {
 public:
  using Callback = std::move_only_function<void(Result)>;

  // Wraps an asio completion handler so that calling it from any thread posts the completion.
  template <typename Handler>
  static Callback bind(Handler handler) {
    auto work = boost::asio::prefer(boost::asio::get_associated_executor(handler),
                                    boost::asio::execution::outstanding_work.tracked);
    return [handler = std::move(handler), work = std::move(work)](Result result) mutable {
      boost::asio::post(work, [handler = std::move(handler), result = std::move(result)]() mutable {
        auto slot = boost::asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected()) slot.clear();
        std::move(handler)(std::move(result));
      });
    };
  }

  bool armed() const { return static_cast<bool>(callback_); }
  void arm(Callback callback) { callback_ = std::move(callback); }

  // Does nothing when not armed.
  void complete(Result result) {
    if (!callback_) return;
    auto callback = std::move(callback_);
    callback_ = nullptr;
    callback(std::move(result));
  }

 private:
  Callback callback_;
};

}  // namespace quorvane::http
