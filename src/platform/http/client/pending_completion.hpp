#pragma once
// A one-shot slot for the handler of an operation that the curl thread completes. Completing posts
// the handler with its result to the handler's own executor, so the awaiting coroutine resumes on
// its io_context and never on the curl thread. While armed it keeps that executor's work count up.
//
// Completing may run inside a libcurl callback, where posting can fail for want of memory. A post
// that fails leaves the handler in place and the slot armed, so the failure that ends the transfer
// can complete it later; the handler is never lost, and its coroutine never left waiting for good.

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace quorvane::http {

template <typename Result>
class PendingCompletion {
 public:
  // Throws when the completion could not be posted; it may then be called again.
  using Callback = std::move_only_function<void(Result)>;

  // Wraps an asio completion handler so that calling it from any thread posts the completion.
  // Handler and result wait in a block made here, on the caller's side, so that posting copies
  // only a pointer and a failed post takes nothing with it.
  template <typename Handler>
  static Callback bind(Handler handler) {
    using Work = decltype(boost::asio::prefer(boost::asio::get_associated_executor(handler),
                                              boost::asio::execution::outstanding_work.tracked));
    struct Waiting {
      Waiting(Handler h, Work w) : handler(std::move(h)), work(std::move(w)) {}
      std::optional<Handler> handler;
      Work work;
      std::optional<Result> result;
    };
    auto work = boost::asio::prefer(boost::asio::get_associated_executor(handler),
                                    boost::asio::execution::outstanding_work.tracked);
    auto waiting = std::make_shared<Waiting>(std::move(handler), std::move(work));
    return [waiting = std::move(waiting)](Result result) {
      waiting->result.emplace(std::move(result));
      boost::asio::post(waiting->work, [waiting] {
        auto handler = std::move(*waiting->handler);
        waiting->handler.reset();
        auto slot = boost::asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected()) slot.clear();
        std::move(handler)(std::move(*waiting->result));
      });
    };
  }

  bool armed() const { return static_cast<bool>(callback_); }
  void arm(Callback callback) { callback_ = std::move(callback); }

  // Does nothing when not armed. Throws when posting failed, and stays armed.
  void complete(Result result) {
    if (!callback_) return;
    callback_(std::move(result));
    callback_ = nullptr;
  }

 private:
  Callback callback_;
};

}  // namespace quorvane::http
