#pragma once
// The curl threads of one client. A single libcurl thread tops out at one core, so a client runs
// a few, each with its own share of the connection pool. Calls go to the least busy one, the
// first on ties, so a lightly loaded client keeps using the same connections.

#include <expected>
#include <memory>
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

  const std::shared_ptr<CurlEngine>& pick() const;
  const ClientSettings& settings() const { return engines_.front()->settings(); }
  std::size_t size() const { return engines_.size(); }
  // Transfers whose caller has not yet been handed the outcome, over all engines.
  std::size_t unfinished() const {
    std::size_t total = 0;
    for (const auto& engine : engines_) total += engine->unfinished();
    return total;
  }

 private:
  explicit EngineSet(std::vector<std::shared_ptr<CurlEngine>> engines) : engines_(std::move(engines)) {}
  std::vector<std::shared_ptr<CurlEngine>> engines_;
};

}  // namespace quorvane::http
