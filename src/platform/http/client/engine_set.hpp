#pragma once
// The curl engines of one client. A call made on a loop of the runtime goes to that loop's own
// engine, made on its first call there, so the call never leaves the loop's thread. Any other
// caller uses the engines of the client's own curl threads: a single libcurl thread tops out at
// one core, so a client runs a few, each with its own share of the connection pool, and a call
// goes to the least busy one, the first on ties, so a lightly loaded client keeps using the same
// connections.

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/http/client/client_error.hpp"
#include "platform/http/client/client_settings.hpp"
#include "platform/http/client/curl_engine.hpp"
#include "platform/http/client/proxy_environment.hpp"

namespace quorvane::http {

class EngineSet {
 public:
  static std::expected<std::shared_ptr<EngineSet>, ClientError> start(const ClientSettings& settings,
                                                                      const ProxyEnvironment& proxies);
  // Lets each loop that has an engine of this set drop it; calls still running keep theirs.
  ~EngineSet();
  EngineSet(const EngineSet&) = delete;
  EngineSet& operator=(const EngineSet&) = delete;

  std::shared_ptr<CurlEngine> pick() const;
  const ClientSettings& settings() const { return threaded_.front()->settings(); }
  // Transfers whose caller has not yet been handed the outcome, over all engines.
  std::size_t unfinished() const;

 private:
  explicit EngineSet(std::vector<std::shared_ptr<CurlEngine>> threaded);
  std::shared_ptr<CurlEngine> least_busy_threaded() const;
  std::shared_ptr<CurlEngine> loop_engine(boost::asio::io_context& loop) const;

  const std::uint64_t id_;
  std::vector<std::shared_ptr<CurlEngine>> threaded_;
  // Shared by the attached engines, which only their loops may hold.
  const std::shared_ptr<std::atomic<std::size_t>> attached_unfinished_ =
      std::make_shared<std::atomic<std::size_t>>(0);
  mutable std::mutex attached_mutex_;
  mutable std::vector<boost::asio::io_context*> attached_loops_;
};

}  // namespace quorvane::http
