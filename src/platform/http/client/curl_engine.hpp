#pragma once
// Drives one libcurl multi handle (and so one connection pool) on one io_context: either a private
// one on a thread of its own, so that no caller's thread ever waits on the network, or a loop of
// the runtime ("attached"), so that calls made on that loop run there with no thread hand-off.
// libcurl's sockets are registered with that context's reactor and its timer becomes a wait on
// that context; each ready socket is handed to curl_multi_socket_action, so the work per event
// does not grow with the number of transfers. Coroutines hand it transfers, resume requests and cancellations by posting to that
// context; results go back through each transfer's pending completions. Only that context's thread
// touches the multi handle and, once submitted, a transfer's easy handle.
//
// libcurl's callbacks never let an exception through. A socket or timer callback that fails (for
// want of memory) makes libcurl fail every transfer of the multi handle; those transfers end at
// once, and the handle takes new ones as before.
//
// Lifetime: held by every waiting call and every live body source, so it outlives all of them.
// An engine of its own thread stops and joins the thread on destruction, failing whatever is left;
// an attached engine must be destroyed on its loop's thread or once the loop no longer runs.

#include <curl/curl.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
// After io_context.hpp, which they depend on.
#include <boost/asio/detail/reactor.hpp>
#include <boost/asio/detail/reactor_op.hpp>
#include <boost/version.hpp>

// The sockets' registration uses the reactor's internal interface (its descriptor registration,
// start_op and the scheduler's work count), which Asio does not promise to keep: look at it again
// before building with another Boost or another reactor.
static_assert(BOOST_VERSION / 100 == 1081, "curl_engine's socket registration is written for Boost 1.81's reactor");
#if !defined(BOOST_ASIO_HAS_EPOLL) || defined(BOOST_ASIO_HAS_IO_URING_AS_DEFAULT)
#error "curl_engine's socket registration is written for Asio's epoll reactor"
#endif

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/http/client/client_error.hpp"
#include "platform/http/client/client_settings.hpp"
#include "platform/http/client/proxy_environment.hpp"
#include "platform/http/client/transfer.hpp"

namespace quorvane::http {

class CurlEngine : public std::enable_shared_from_this<CurlEngine> {
 public:
  static std::expected<std::shared_ptr<CurlEngine>, ClientError> start(ClientSettings settings,
                                                                       ProxyEnvironment proxies);
  static std::expected<std::shared_ptr<CurlEngine>, ClientError> attach(ClientSettings settings,
                                                                        ProxyEnvironment proxies,
                                                                        boost::asio::io_context& loop,
                                                                        std::shared_ptr<std::atomic<std::size_t>> unfinished);
  ~CurlEngine();
  CurlEngine(const CurlEngine&) = delete;
  CurlEngine& operator=(const CurlEngine&) = delete;

  const ClientSettings& settings() const { return settings_; }
  const ProxyEnvironment& proxies() const { return proxies_; }

  // Transfers submitted and not yet finished; for spreading calls over engines.
  std::size_t load() const { return load_.load(std::memory_order_relaxed); }
  // Transfers submitted whose caller has not yet been handed the outcome.
  // Attached engines may share this count, so it can be read without holding them.
  std::size_t unfinished() const { return unfinished_->load(std::memory_order_acquire); }

  // Any thread. A handle for a new transfer: one that an earlier transfer left, reset, or a new one
  // (null when there is no memory for it). Reuse spares libcurl's per-handle set-up and buffers.
  CURL* take_easy();
  void submit(std::shared_ptr<Transfer> transfer);
  void resume(std::shared_ptr<Transfer> transfer);
  void cancel(std::shared_ptr<Transfer> transfer);

 private:
  using Reactor = boost::asio::detail::reactor;
  struct SocketWatch;
  // Queued on its socket for as long as the socket is registered. When the socket turns ready for
  // what libcurl wants, it completes at once, in the reactor's own handler, and is queued again
  // without a system call. An Asio wait re-registers the socket with epoll (EPOLL_CTL_MOD) each
  // time it is queued; this registration is made once per socket.
  struct Readiness : boost::asio::detail::reactor_op {
    Readiness(SocketWatch& watch, int bit);
    static status perform(boost::asio::detail::reactor_op* op);
    static void complete(void* owner, boost::asio::detail::scheduler_operation* op, const boost::system::error_code&,
                         std::size_t);
    SocketWatch& watch;
    const int bit;  // CURL_CSELECT_IN or CURL_CSELECT_OUT
  };
  // One socket libcurl asked us to watch, registered for reading and writing, edge-triggered. The
  // engine never owns the socket: libcurl closes it.
  struct SocketWatch {
    SocketWatch(CurlEngine& engine, curl_socket_t socket) : engine(engine), socket(socket) {}
    SocketWatch(const SocketWatch&) = delete;
    SocketWatch& operator=(const SocketWatch&) = delete;
    CurlEngine& engine;
    const curl_socket_t socket;
    Reactor::per_descriptor_data registration = nullptr;
    Readiness in{*this, CURL_CSELECT_IN};
    Readiness out{*this, CURL_CSELECT_OUT};
    int wanted = 0;  // CURL_POLL_IN / CURL_POLL_OUT bits
    // Readiness reported and not yet handed to libcurl. An edge comes only when the socket turns
    // ready, so one that came while libcurl wanted nothing is kept for when it asks again; a new
    // socket may be ready already.
    int ready = CURL_CSELECT_IN | CURL_CSELECT_OUT;
    bool queued = false;      // in ready_
    bool completing = false;  // one of its operations is completing
    bool requeueing = false;  // one of its operations is being queued again
    std::uint64_t serial = 0;  // tells it from a later watch of the same socket number
  };

  CurlEngine(ClientSettings settings, ProxyEnvironment proxies, CURLM* multi,
             std::unique_ptr<boost::asio::io_context> own_io, boost::asio::io_context& io,
             std::shared_ptr<std::atomic<std::size_t>> unfinished);
  static std::expected<CURLM*, ClientError> make_multi();

  // Wraps a task or a wait's handler so that it does nothing once the engine is gone: an attached
  // engine's loop runs on after it, with its tasks and timer completions still queued. (An
  // engine of its own thread stops that thread first, so nothing of it runs afterwards.)
  template <typename F>
  auto while_alive(F f) {
    return [life = std::weak_ptr<const bool>(life_), f = std::move(f)]<typename... Args>(Args&&... args) mutable {
      if (!life.expired()) f(std::forward<Args>(args)...);
    };
  }

  static int on_socket(CURL* easy, curl_socket_t socket, int what, void* self, void* socket_data) noexcept;
  static int on_timer(CURLM* multi, long timeout_ms, void* self) noexcept;
  static curl_socket_t on_open(void* self, curlsocktype purpose, curl_sockaddr* address) noexcept;
  static int on_close(void* self, curl_socket_t socket) noexcept;

  // Curl thread only.
  void set_deadline(long timeout_ms);
  void arm_timer(std::chrono::steady_clock::time_point when);
  void watch(curl_socket_t socket, int what);
  std::unique_ptr<SocketWatch> registered(curl_socket_t socket);
  void forget(curl_socket_t socket);
  void unregister(SocketWatch& watch);
  // From inside the reactor, with the socket's registration locked: notes the readiness, and
  // tells whether libcurl is to act on it now.
  bool became_ready(SocketWatch& watch, int bit);
  // The events of `watch` that libcurl wants and the socket reported, taken off its readiness.
  static int take_ready_events(SocketWatch& watch);
  void act_on(SocketWatch& watch, Readiness& readiness);
  void queue_if_wanted(SocketWatch& watch);
  void act_on_ready();
  void check_writable(curl_socket_t socket);
  void act(curl_socket_t socket, int events);
  void start_transfer(std::shared_ptr<Transfer> transfer);
  // A transfer that never got into the multi handle.
  void end_unstarted(Transfer& transfer, std::string cause);
  // After a socket or timer callback failed: libcurl has failed every transfer, so each ends now.
  void end_all_after_failed_callback();
  void resume_transfer(const std::shared_ptr<Transfer>& transfer);
  void cancel_transfer(const std::shared_ptr<Transfer>& transfer);
  void collect_finished();
  void retire(Transfer& transfer);
  void recycle(CURL* easy);
  void configure_multi();
  // libcurl only drops expired pooled connections when a later transfer looks for one, so a pool
  // that no call uses any more would keep them (and their descriptors) for good. Once no transfer
  // has run for the idle limit, every pooled connection is past it: the whole pool is let go.
  void watch_idle_pool();
  std::chrono::seconds pool_idle_limit() const;
  void arm_idle_timer(std::chrono::steady_clock::time_point when);
  void let_idle_pool_go();
  void shut_down();

  const ClientSettings settings_;
  const ProxyEnvironment proxies_;
  CURLM* multi_;  // replaced when an idle pool is let go

  const std::unique_ptr<boost::asio::io_context> own_io_;  // null when attached
  boost::asio::io_context& io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  boost::asio::steady_timer timer_;
  boost::asio::steady_timer idle_timer_;
  bool idle_timer_armed_ = false;
  std::chrono::steady_clock::time_point idle_since_;  // when the last transfer ended
  std::optional<std::chrono::steady_clock::time_point> deadline_;      // when libcurl wants to act
  std::optional<std::chrono::steady_clock::time_point> timer_set_for_;  // when timer_ fires
  bool kick_pending_ = false;  // an immediate action is posted
  bool starting_ = false;      // inside curl_multi_add_handle
  bool act_after_start_ = false;  // libcurl asked to act at once while starting
  bool callback_failed_ = false;  // a socket or timer callback failed: the multi handle is dead
  Reactor& reactor_;
  std::unordered_map<curl_socket_t, std::unique_ptr<SocketWatch>> sockets_;
  // Sockets ready for what libcurl wants, in the order they turned so; room for every socket is
  // kept, so that noting one never allocates.
  std::vector<curl_socket_t> ready_;
  std::vector<curl_socket_t> acting_;  // those being handed to libcurl, taken from ready_
  bool act_posted_ = false;
  std::uint64_t next_serial_ = 0;
  std::unordered_set<curl_socket_t> connection_sockets_;  // opened through on_open, not yet closed
  std::unordered_map<CURL*, std::shared_ptr<Transfer>> active_;
  std::atomic<std::size_t> load_{0};
  std::mutex spare_mutex_;
  std::vector<CURL*> spare_easies_;
  const std::shared_ptr<std::atomic<std::size_t>> unfinished_;
  std::thread thread_;
  // Ends first in the destructor; see while_alive.
  std::shared_ptr<const bool> life_ = std::make_shared<const bool>(true);
};

}  // namespace quorvane::http
