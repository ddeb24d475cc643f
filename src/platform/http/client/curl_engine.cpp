#include "platform/http/client/curl_engine.hpp"

#include <boost/asio/post.hpp>

#include "platform/http/c_callback.hpp"
#include "platform/runtime/loop_thread.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <exception>
#include <utility>

namespace quorvane::http {

namespace asio = boost::asio;

namespace {

// libcurl's default cache limit follows the number of transfers under way, which closes pooled
// connections whenever the load dips; keep them until the idle limit instead.
constexpr long max_pooled_connections = 512;
// libcurl's own idle limit for pooled connections, where the settings give none.
constexpr std::chrono::seconds default_pool_idle_limit{118};
// Handles kept for reuse; each holds some tens of KiB of libcurl's buffers.
constexpr std::size_t max_spare_handles = 16;

CURLcode global_init() {
  static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
  return result;
}

}  // namespace

std::expected<CURLM*, ClientError> CurlEngine::make_multi() {
  if (const auto code = global_init(); code != CURLE_OK)
    return std::unexpected(ClientError::build(std::nullopt, curl_easy_strerror(code)));
  CURLM* multi = curl_multi_init();
  if (!multi) return std::unexpected(ClientError::build(std::nullopt, "libcurl could not make a multi handle"));
  return multi;
}

std::expected<std::shared_ptr<CurlEngine>, ClientError> CurlEngine::start(ClientSettings settings,
                                                                          ProxyEnvironment proxies) {
  auto multi = make_multi();
  if (!multi) return std::unexpected(std::move(multi.error()));
  try {
    auto io = std::make_unique<asio::io_context>(1);
    auto& context = *io;
    std::shared_ptr<CurlEngine> engine(
        new CurlEngine(std::move(settings), std::move(proxies), *multi, std::move(io), context,
                       std::make_shared<std::atomic<std::size_t>>(0)));
    engine->work_.emplace(context.get_executor());
    engine->thread_ = std::thread([&context] {
      // A handler that throws (for want of memory) loses its own work only, as on the runtime's
      // loops; Asio lets run() be called again.
      for (;;) {
        try {
          context.run();
          return;
        } catch (const std::exception&) {
        }
      }
    });
    return engine;
  } catch (const std::exception& e) {  // no thread or no event queue could be made
    return std::unexpected(ClientError::build(std::nullopt, e.what()));
  }
}

std::expected<std::shared_ptr<CurlEngine>, ClientError> CurlEngine::attach(ClientSettings settings,
                                                                           ProxyEnvironment proxies,
                                                                           asio::io_context& loop,
                                                                           std::shared_ptr<std::atomic<std::size_t>> unfinished) {
  auto multi = make_multi();
  if (!multi) return std::unexpected(std::move(multi.error()));
  try {
    return std::shared_ptr<CurlEngine>(
        new CurlEngine(std::move(settings), std::move(proxies), *multi, nullptr, loop, std::move(unfinished)));
  } catch (const std::exception& e) {
    return std::unexpected(ClientError::build(std::nullopt, e.what()));
  }
}

CurlEngine::CurlEngine(ClientSettings settings, ProxyEnvironment proxies, CURLM* multi,
                       std::unique_ptr<asio::io_context> own_io, asio::io_context& io,
                       std::shared_ptr<std::atomic<std::size_t>> unfinished)
    : settings_(std::move(settings)),
      proxies_(std::move(proxies)),
      multi_(multi),
      own_io_(std::move(own_io)),
      io_(io),
      timer_(io_),
      idle_timer_(io_),
      reactor_(asio::use_service<Reactor>(io_)),
      unfinished_(std::move(unfinished)) {
  configure_multi();
}

void CurlEngine::configure_multi() {
  curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, max_pooled_connections);
  curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &CurlEngine::on_socket);
  curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
  curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &CurlEngine::on_timer);
  curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
}

// Re-arming a timer costs a system call, so the timer is set once per idle spell and moved on
// when it finds that the pool was used meanwhile.
void CurlEngine::watch_idle_pool() {
  if (!active_.empty() || connection_sockets_.empty()) return;
  idle_since_ = std::chrono::steady_clock::now();
  if (!idle_timer_armed_) arm_idle_timer(idle_since_ + pool_idle_limit());
}

std::chrono::seconds CurlEngine::pool_idle_limit() const {
  return settings_.pool_idle_timeout.value_or(default_pool_idle_limit);
}

void CurlEngine::arm_idle_timer(std::chrono::steady_clock::time_point when) {
  idle_timer_armed_ = true;
  idle_timer_.expires_at(when);
  idle_timer_.async_wait(while_alive([this](const boost::system::error_code& ec) {
    idle_timer_armed_ = false;
    if (ec || !active_.empty()) return;  // the end of the running transfers watches again
    const auto due = idle_since_ + pool_idle_limit();
    if (std::chrono::steady_clock::now() < due) {
      arm_idle_timer(due);
      return;
    }
    let_idle_pool_go();
  }));
}

void CurlEngine::let_idle_pool_go() {
  auto fresh = make_multi();
  if (!fresh) return;  // kept until a later transfer prunes it
  // Closes the pooled connections through on_close, which forgets their watches.
  curl_multi_cleanup(multi_);
  multi_ = *fresh;
  configure_multi();
  deadline_.reset();
}

CurlEngine::~CurlEngine() {
  if (thread_.joinable()) {
    asio::post(io_, [this] { shut_down(); });
    thread_.join();
  } else {
    shut_down();
  }
  life_.reset();
  for (CURL* easy : spare_easies_) curl_easy_cleanup(easy);
  spare_easies_.clear();
  // Closes the pooled connections; the socket callbacks it makes run here, with the thread gone.
  curl_multi_cleanup(multi_);
  for (auto& [socket, watch] : sockets_) unregister(*watch);
  sockets_.clear();
}

CURL* CurlEngine::take_easy() {
  {
    std::lock_guard lock(spare_mutex_);
    if (!spare_easies_.empty()) {
      CURL* easy = spare_easies_.back();
      spare_easies_.pop_back();
      return easy;
    }
  }
  return curl_easy_init();
}

void CurlEngine::recycle(CURL* easy) {
  if (!easy) return;
  curl_easy_reset(easy);
  {
    std::lock_guard lock(spare_mutex_);
    if (spare_easies_.size() < max_spare_handles) {
      spare_easies_.push_back(easy);
      return;
    }
  }
  curl_easy_cleanup(easy);
}

void CurlEngine::submit(std::shared_ptr<Transfer> transfer) {
  load_.fetch_add(1, std::memory_order_relaxed);
  unfinished_->fetch_add(1, std::memory_order_acq_rel);
  // On its own loop a call starts at once: it is made from a coroutine, never from inside libcurl.
  if (!own_io_ && loops::current() == &io_) {
    start_transfer(std::move(transfer));
    return;
  }
  asio::post(io_, while_alive([this, transfer = std::move(transfer)]() mutable { start_transfer(std::move(transfer)); }));
}

void CurlEngine::resume(std::shared_ptr<Transfer> transfer) {
  asio::post(io_, while_alive([this, transfer = std::move(transfer)] { resume_transfer(transfer); }));
}

void CurlEngine::cancel(std::shared_ptr<Transfer> transfer) {
  asio::post(io_, while_alive([this, transfer = std::move(transfer)] { cancel_transfer(transfer); }));
}

// The socket and timer callbacks fail with -1, as libcurl documents.
int CurlEngine::on_socket(CURL*, curl_socket_t socket, int what, void* self, void*) noexcept {
  auto* engine = static_cast<CurlEngine*>(self);
  const auto failed = [engine]() noexcept {
    engine->callback_failed_ = true;
    return -1;
  };
  return guard_c_callback(failed, [&] {
    if (what != CURL_POLL_REMOVE) {
      engine->watch(socket, what);
    } else if (engine->connection_sockets_.contains(socket)) {
      // A connection going back to the pool: keep it registered for its next use. Its close comes
      // through on_close.
      if (const auto found = engine->sockets_.find(socket); found != engine->sockets_.end()) engine->watch(socket, 0);
    } else {
      engine->forget(socket);  // libcurl's own helper sockets are closed without telling us
    }
    return 0;
  });
}

curl_socket_t CurlEngine::on_open(void* self, curlsocktype, curl_sockaddr* address) noexcept {
  const int socket = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (socket < 0) return CURL_SOCKET_BAD;
  auto* engine = static_cast<CurlEngine*>(self);
  // A socket that cannot be noted is not handed over: that connection attempt fails.
  const auto failed = [socket]() noexcept {
    ::close(socket);
    return CURL_SOCKET_BAD;
  };
  return guard_c_callback(failed, [&] {
    engine->forget(socket);  // a watch left over from an earlier socket of that number
    engine->connection_sockets_.insert(socket);
    return socket;
  });
}

int CurlEngine::on_close(void* self, curl_socket_t socket) noexcept {
  auto* engine = static_cast<CurlEngine*>(self);
  // Forgetting allocates nothing; the socket is closed whatever happens.
  guard_c_callback(0, [&] {
    engine->forget(socket);
    engine->connection_sockets_.erase(socket);
    return 0;
  });
  return ::close(socket);
}

int CurlEngine::on_timer(CURLM*, long timeout_ms, void* self) noexcept {
  auto* engine = static_cast<CurlEngine*>(self);
  const auto failed = [engine]() noexcept {
    engine->callback_failed_ = true;
    return -1;
  };
  return guard_c_callback(failed, [&] {
    engine->set_deadline(timeout_ms);
    return 0;
  });
}

// libcurl moves its deadline on almost every call; re-arming the timer each time would cost a
// system call each. So the timer is only brought forward, never pushed back, and checks the
// current deadline when it fires.
void CurlEngine::set_deadline(long timeout_ms) {
  if (timeout_ms < 0) {
    deadline_.reset();
    return;
  }
  if (timeout_ms == 0) {
    deadline_.reset();
    if (starting_) {
      act_after_start_ = true;  // done by start_transfer once libcurl has returned
      return;
    }
    if (!kick_pending_) {
      asio::post(io_, while_alive([this] {
        kick_pending_ = false;
        act(CURL_SOCKET_TIMEOUT, 0);
      }));
      kick_pending_ = true;  // only once it is posted
    }
    return;
  }
  deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  if (!timer_set_for_ || *deadline_ < *timer_set_for_) arm_timer(*deadline_);
}

void CurlEngine::arm_timer(std::chrono::steady_clock::time_point when) {
  timer_set_for_.reset();  // until the wait below is in place
  timer_.expires_at(when);
  timer_.async_wait(while_alive([this](const boost::system::error_code& ec) {
    if (ec) return;  // replaced by an earlier one
    timer_set_for_.reset();
    if (!deadline_) return;
    if (*deadline_ > std::chrono::steady_clock::now()) {
      arm_timer(*deadline_);
      return;
    }
    deadline_.reset();
    act(CURL_SOCKET_TIMEOUT, 0);
  }));
  timer_set_for_ = when;
}

CurlEngine::Readiness::Readiness(SocketWatch& watch, int bit)
    : reactor_op(boost::system::error_code(), &Readiness::perform, &Readiness::complete), watch(watch), bit(bit) {}

static_assert(CURL_POLL_IN == CURL_CSELECT_IN && CURL_POLL_OUT == CURL_CSELECT_OUT,
              "libcurl's interest and readiness bits are compared directly");

asio::detail::reactor_op::status CurlEngine::Readiness::perform(asio::detail::reactor_op* op) {
  auto& self = *static_cast<Readiness*>(op);
  return self.watch.engine.became_ready(self.watch, self.bit) ? done : not_done;
}

void CurlEngine::Readiness::complete(void* owner, asio::detail::scheduler_operation* op, const boost::system::error_code&,
                                     std::size_t) {
  if (!owner) return;  // dropped with its registration
  // The scheduler counts a completion as the end of some work, which this operation never held.
  static_cast<asio::detail::scheduler*>(owner)->compensating_work_started();
  auto& self = *static_cast<Readiness*>(op);
  self.watch.engine.act_on(self.watch, self);
}

std::unique_ptr<CurlEngine::SocketWatch> CurlEngine::registered(curl_socket_t socket) {
  auto watch = std::make_unique<SocketWatch>(*this, socket);
  watch->serial = ++next_serial_;
  if (reactor_.register_internal_descriptor(Reactor::read_op, socket, watch->registration, &watch->in) != 0) {
    unregister(*watch);  // takes the operation back out of the registration before it is freed
    return nullptr;
  }
  // Adds writing to the registration. Queuing counts as outstanding work, which an operation that
  // never completes must not hold: the loop would never run out of work.
  reactor_.start_op(Reactor::write_op, socket, watch->registration, &watch->out, false, false);
  asio::use_service<asio::detail::scheduler>(io_).work_finished();
  return watch;
}

void CurlEngine::unregister(SocketWatch& watch) {
  if (watch.queued) std::erase(ready_, watch.socket);
  // Takes both operations off unrun; libcurl closes the socket.
  reactor_.deregister_internal_descriptor(watch.socket, watch.registration);
  reactor_.cleanup_descriptor_data(watch.registration);
}

void CurlEngine::watch(curl_socket_t socket, int what) {
  auto found = sockets_.find(socket);
  if (found == sockets_.end()) {
    ready_.reserve(sockets_.size() + 1);
    acting_.reserve(sockets_.size() + 1);
    auto made = registered(socket);
    if (!made) return;  // the transfer then runs into its time limit
    found = sockets_.emplace(socket, std::move(made)).first;
  }
  found->second->wanted = what;
  queue_if_wanted(*found->second);
}

void CurlEngine::forget(curl_socket_t socket) {
  const auto found = sockets_.find(socket);
  if (found == sockets_.end()) return;
  unregister(*found->second);
  sockets_.erase(found);
}

bool CurlEngine::became_ready(SocketWatch& watch, int bit) {
  if (watch.requeueing) return false;  // asked while being queued again: it stays queued
  watch.ready |= bit;
  // One operation completes at a time: a second one would be left queued behind the first, in
  // the scheduler, by when its socket may be gone. The other's readiness is kept in `ready`.
  if (watch.completing || !(watch.ready & watch.wanted)) return false;
  watch.completing = true;
  return true;
}

int CurlEngine::take_ready_events(SocketWatch& watch) {
  const int events = watch.ready & watch.wanted;
  // libcurl reads until the socket would block or keeps the rest for itself (a paused transfer
  // looks again when resumed), so the next edge is the next news of reading.
  watch.ready &= ~events;
  return events;
}

void CurlEngine::act_on(SocketWatch& watch, Readiness& readiness) {
  const curl_socket_t socket = watch.socket;
  const std::uint64_t serial = watch.serial;
  const int events = take_ready_events(watch);
  if (events) act(socket, events);
  // The socket may have been closed, and its number reused, while libcurl acted on it; its
  // registration then went with it.
  const auto found = sockets_.find(socket);
  if (found == sockets_.end() || found->second->serial != serial) return;
  found->second->completing = false;
  found->second->requeueing = true;
  reactor_.start_op(readiness.bit == CURL_CSELECT_IN ? Reactor::read_op : Reactor::write_op, socket,
                    found->second->registration, &readiness, false, true);
  found->second->requeueing = false;
  asio::use_service<asio::detail::scheduler>(io_).work_finished();  // as when it was first queued
  if (events & CURL_CSELECT_OUT) check_writable(socket);
  queue_if_wanted(*found->second);  // the other direction may have turned ready meanwhile
}

void CurlEngine::queue_if_wanted(SocketWatch& watch) {
  if (watch.queued || !(watch.ready & watch.wanted)) return;
  ready_.push_back(watch.socket);  // never allocates: room for every socket is kept
  watch.queued = true;
  if (act_posted_) return;
  // Called from inside libcurl's callbacks, which must not call into libcurl again: it acts in a
  // handler of its own, on every socket ready by then.
  try {
    asio::post(io_, while_alive([this] {
      act_posted_ = false;
      act_on_ready();
    }));
    act_posted_ = true;
  } catch (const std::bad_alloc&) {
    // Left queued: the next readiness or interest of any socket posts again.
  }
}

void CurlEngine::act_on_ready() {
  acting_.swap(ready_);
  // By index: acting may add sockets, and with them room in both lists.
  for (std::size_t i = 0; i < acting_.size(); ++i) {
    const curl_socket_t socket = acting_[i];
    const auto found = sockets_.find(socket);
    if (found == sockets_.end() || !found->second->queued) continue;
    SocketWatch& watch = *found->second;
    watch.queued = false;
    const int events = take_ready_events(watch);
    if (!events) continue;
    act(socket, events);
    if (events & CURL_CSELECT_OUT) check_writable(socket);
  }
  acting_.clear();
}

// libcurl writes one buffer of a body per action, so a socket it still wants to write to may well
// have room left, which no edge will tell. The socket is asked; one without room reports the next
// room it gets.
void CurlEngine::check_writable(curl_socket_t socket) {
  const auto found = sockets_.find(socket);
  if (found == sockets_.end()) return;
  SocketWatch& watch = *found->second;
  if (!(watch.wanted & CURL_POLL_OUT) || (watch.ready & CURL_CSELECT_OUT)) return;
  pollfd check{socket, POLLOUT, 0};
  if (::poll(&check, 1, 0) > 0) {
    watch.ready |= CURL_CSELECT_OUT;
    queue_if_wanted(watch);
  }
}

void CurlEngine::act(curl_socket_t socket, int events) {
  int running = 0;
  curl_multi_socket_action(multi_, socket, events, &running);
  collect_finished();
}

void CurlEngine::start_transfer(std::shared_ptr<Transfer> transfer) {
  CURL* easy = transfer->easy();
  // Registered before libcurl holds the handle: a handle in the multi handle must always have its
  // transfer alive behind it.
  try {
    active_.emplace(easy, transfer);
  } catch (const std::bad_alloc&) {
    end_unstarted(*transfer, "out of memory");
    return;
  }
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &CurlEngine::on_open);
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, this);
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &CurlEngine::on_close);
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, this);
  starting_ = true;
  const auto code = curl_multi_add_handle(multi_, easy);
  starting_ = false;
  const bool act_now = std::exchange(act_after_start_, false);
  if (code != CURLM_OK) {
    // A callback may have failed after the handle went in; taking it off again is harmless if not.
    curl_multi_remove_handle(multi_, easy);
    active_.erase(easy);
    end_unstarted(*transfer, curl_multi_strerror(code));
    if (callback_failed_) end_all_after_failed_callback();
    return;
  }
  if (act_now) act(CURL_SOCKET_TIMEOUT, 0);
  else if (callback_failed_) end_all_after_failed_callback();
}

void CurlEngine::end_unstarted(Transfer& transfer, std::string cause) {
  load_.fetch_sub(1, std::memory_order_relaxed);
  unfinished_->fetch_sub(1, std::memory_order_acq_rel);
  transfer.fail(ClientError::build(transfer.url(), std::move(cause)));
  transfer.release_easy();
}

void CurlEngine::end_all_after_failed_callback() {
  callback_failed_ = false;
  // Removing them leaves the multi handle with no transfer, which lets it take new ones.
  auto failed = std::move(active_);
  active_.clear();
  for (auto& [easy, transfer] : failed) {
    curl_multi_remove_handle(multi_, easy);
    load_.fetch_sub(1, std::memory_order_relaxed);
    unfinished_->fetch_sub(1, std::memory_order_acq_rel);
    transfer->fail_for_want_of_memory();
    retire(*transfer);
  }
  watch_idle_pool();
}

void CurlEngine::resume_transfer(const std::shared_ptr<Transfer>& transfer) {
  CURL* easy = transfer->easy();
  if (!easy || !active_.contains(easy)) return;
  transfer->prepare_resume();
  curl_easy_pause(easy, CURLPAUSE_CONT);
  collect_finished();
}

void CurlEngine::cancel_transfer(const std::shared_ptr<Transfer>& transfer) {
  CURL* easy = transfer->easy();
  if (!easy || !active_.contains(easy)) return;
  // The peer must learn at once that the call is given up, or it goes on producing the reply. An
  // HTTP/1.1 connection left half-way cannot carry another exchange, and libcurl closes it anyway.
  // On HTTP/2 libcurl 7.88 resets just the stream, but sends that reset only with the connection's
  // next frames: when the next call starts, or not before the pool lets the idle connection go. So
  // here too the connection is closed, at the cost of a new handshake for the next call.
  curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
  curl_multi_remove_handle(multi_, easy);
  // Both counts drop before the caller resumes: it picks an engine by load, and a caller that has
  // its answer must find its call no longer in flight.
  load_.fetch_sub(1, std::memory_order_relaxed);
  unfinished_->fetch_sub(1, std::memory_order_acq_rel);
  transfer->fail(ClientError(ClientError::Kind::Cancelled, false, transfer->url(), {"the caller gave up on the request"}));
  retire(*transfer);
  if (callback_failed_) end_all_after_failed_callback();
  watch_idle_pool();
}

void CurlEngine::collect_finished() {
  if (callback_failed_) end_all_after_failed_callback();
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    CURL* easy = message->easy_handle;
    const CURLcode result = message->data.result;
    const auto found = active_.find(easy);
    curl_multi_remove_handle(multi_, easy);
    if (found == active_.end()) continue;
    auto transfer = found->second;
    load_.fetch_sub(1, std::memory_order_relaxed);  // both before the caller resumes, as on a cancel
    unfinished_->fetch_sub(1, std::memory_order_acq_rel);
    transfer->finish(result);
    retire(*transfer);
    watch_idle_pool();
  }
}

void CurlEngine::retire(Transfer& transfer) {
  CURL* easy = transfer.detach_easy();
  active_.erase(easy);
  recycle(easy);
}

void CurlEngine::shut_down() {
  for (auto& [easy, transfer] : active_) {
    curl_multi_remove_handle(multi_, easy);
    transfer->fail(ClientError(ClientError::Kind::Cancelled, false, transfer->url(), {"the HTTP client was shut down"}));
    transfer->release_easy();
  }
  load_.fetch_sub(active_.size(), std::memory_order_relaxed);
  unfinished_->fetch_sub(active_.size(), std::memory_order_acq_rel);
  active_.clear();
  deadline_.reset();
  timer_.cancel();
  idle_timer_.cancel();
  if (own_io_) {
    work_.reset();
    io_.stop();  // the waits on pooled connections would otherwise keep it running
  }
}

}  // namespace quorvane::http
