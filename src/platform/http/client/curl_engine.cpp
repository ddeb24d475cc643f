#include "platform/http/client/curl_engine.hpp"

#include <mutex>

namespace quorvane::http {

namespace {

CURLcode global_init() {
  static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
  return result;
}

}  // namespace

std::expected<std::shared_ptr<CurlEngine>, ClientError> CurlEngine::start(ClientSettings settings,
                                                                          ProxyEnvironment proxies) {
  if (const auto code = global_init(); code != CURLE_OK)
    return std::unexpected(ClientError::build(std::nullopt, curl_easy_strerror(code)));
  CURLM* multi = curl_multi_init();
  if (!multi) return std::unexpected(ClientError::build(std::nullopt, "libcurl could not make a multi handle"));
  std::shared_ptr<CurlEngine> engine;
  try {
    engine.reset(new CurlEngine(std::move(settings), std::move(proxies), multi));
  } catch (const std::system_error& e) {  // no thread could be started
    return std::unexpected(ClientError::build(std::nullopt, e.what()));
  }
  return engine;
}

CurlEngine::CurlEngine(ClientSettings settings, ProxyEnvironment proxies, CURLM* multi)
    : settings_(std::move(settings)), proxies_(std::move(proxies)), multi_(multi) {
  try {
    thread_ = std::thread([this] { run(); });
  } catch (...) {
    curl_multi_cleanup(multi_);
    throw;
  }
}

CurlEngine::~CurlEngine() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  curl_multi_wakeup(multi_);
  thread_.join();
  curl_multi_cleanup(multi_);
}

void CurlEngine::push(Command command) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(command));
  }
  curl_multi_wakeup(multi_);
}

void CurlEngine::run() {
  std::vector<Command> commands;
  for (;;) {
    bool stopping;
    {
      std::lock_guard lock(mutex_);
      commands.swap(queue_);
      stopping = stopping_;
    }
    for (auto& command : commands) execute(command);
    commands.clear();
    if (stopping) break;
    int running = 0;
    curl_multi_perform(multi_, &running);
    collect_finished();
    curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
  }
  for (auto& [easy, transfer] : active_) {
    curl_multi_remove_handle(multi_, easy);
    transfer->fail(ClientError(ClientError::Kind::Cancelled, false, transfer->url(), {"the HTTP client was shut down"}));
    transfer->release_easy();
  }
  active_.clear();
}

void CurlEngine::execute(Command& command) {
  Transfer& transfer = *command.transfer;
  CURL* easy = transfer.easy();
  switch (command.kind) {
    case Command::Start:
      if (const auto code = curl_multi_add_handle(multi_, easy); code != CURLM_OK) {
        transfer.fail(ClientError::build(transfer.url(), curl_multi_strerror(code)));
        transfer.release_easy();
        return;
      }
      active_.emplace(easy, std::move(command.transfer));
      return;
    case Command::Resume:
      if (!easy || !active_.contains(easy)) return;
      transfer.prepare_resume();
      curl_easy_pause(easy, CURLPAUSE_CONT);
      return;
    case Command::Cancel:
      if (!easy || !active_.contains(easy)) return;
      curl_multi_remove_handle(multi_, easy);
      transfer.fail(ClientError(ClientError::Kind::Cancelled, false, transfer.url(), {"the caller gave up on the request"}));
      retire(transfer);
      return;
  }
}

void CurlEngine::collect_finished() {
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    CURL* easy = message->easy_handle;
    const CURLcode result = message->data.result;
    const auto found = active_.find(easy);
    curl_multi_remove_handle(multi_, easy);
    if (found == active_.end()) continue;
    auto transfer = found->second;
    transfer->finish(result);
    retire(*transfer);
  }
}

void CurlEngine::retire(Transfer& transfer) {
  CURL* easy = transfer.easy();
  transfer.release_easy();
  active_.erase(easy);
}

}  // namespace quorvane::http
