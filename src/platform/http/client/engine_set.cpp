#include "platform/http/client/engine_set.hpp"

#include <algorithm>
#include <thread>

namespace quorvane::http {

std::expected<std::shared_ptr<EngineSet>, ClientError> EngineSet::start(const ClientSettings& settings,
                                                                        const ProxyEnvironment& proxies) {
  std::size_t count = settings.transport_threads;
  if (count == 0) count = std::clamp<std::size_t>(std::thread::hardware_concurrency() / 2, 1, 4);
  std::vector<std::shared_ptr<CurlEngine>> engines;
  for (std::size_t i = 0; i < count; ++i) {
    auto engine = CurlEngine::start(settings, proxies);
    if (!engine) return std::unexpected(std::move(engine.error()));
    engines.push_back(std::move(*engine));
  }
  return std::shared_ptr<EngineSet>(new EngineSet(std::move(engines)));
}

const std::shared_ptr<CurlEngine>& EngineSet::pick() const {
  const std::shared_ptr<CurlEngine>* best = &engines_.front();
  std::size_t best_load = (*best)->load();
  for (std::size_t i = 1; i < engines_.size() && best_load > 0; ++i) {
    const auto load = engines_[i]->load();
    if (load < best_load) {
      best = &engines_[i];
      best_load = load;
    }
  }
  return *best;
}

}  // namespace quorvane::http
