#pragma once
// Drives one libcurl multi handle (and so one connection pool) on a thread of its own, so that no
// io_context thread ever waits on the network. Coroutines hand it transfers, resume requests and
// cancellations through a small mutex-guarded queue and wake it with curl_multi_wakeup; it gives
// results back through each transfer's pending completions. Only this thread touches the multi
// handle and, once submitted, a transfer's easy handle.
//
// Lifetime: held by every client handle, every waiting call and every live body source, so it
// outlives all of them; its destructor stops and joins the thread, failing whatever is left.

#include <curl/curl.h>

#include <expected>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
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
  ~CurlEngine();
  CurlEngine(const CurlEngine&) = delete;
  CurlEngine& operator=(const CurlEngine&) = delete;

  const ClientSettings& settings() const { return settings_; }
  const ProxyEnvironment& proxies() const { return proxies_; }

  void submit(std::shared_ptr<Transfer> transfer) { push({Command::Start, std::move(transfer)}); }
  void resume(std::shared_ptr<Transfer> transfer) { push({Command::Resume, std::move(transfer)}); }
  void cancel(std::shared_ptr<Transfer> transfer) { push({Command::Cancel, std::move(transfer)}); }

 private:
  struct Command {
    enum Kind { Start, Resume, Cancel } kind;
    std::shared_ptr<Transfer> transfer;
  };

  CurlEngine(ClientSettings settings, ProxyEnvironment proxies, CURLM* multi);
  void push(Command command);
  void run();
  void execute(Command& command);
  void collect_finished();
  void retire(Transfer& transfer);

  const ClientSettings settings_;
  const ProxyEnvironment proxies_;
  CURLM* const multi_;

  // Curl thread only.
  std::unordered_map<CURL*, std::shared_ptr<Transfer>> active_;

  std::mutex mutex_;
  std::vector<Command> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace quorvane::http
