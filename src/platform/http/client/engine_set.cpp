#include "platform/http/client/engine_set.hpp"

#include <algorithm>
#include <atomic>
#include <thread>

#include "platform/runtime/loop_thread.hpp"

namespace quorvane::http {

namespace {

std::atomic<std::uint64_t> next_set_id{1};

// The engines the current loop thread made, by the id of their set. Owned by the thread, so that
// each is destroyed on its loop's thread: when its set goes, or when the thread ends, which is
// after its loop stopped running and before the loop itself is destroyed.
thread_local std::vector<std::pair<std::uint64_t, std::shared_ptr<CurlEngine>>> loop_engines;

}  // namespace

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

EngineSet::EngineSet(std::vector<std::shared_ptr<CurlEngine>> threaded)
    : id_(next_set_id.fetch_add(1, std::memory_order_relaxed)), threaded_(std::move(threaded)) {}

EngineSet::~EngineSet() {
  std::lock_guard lock(attached_mutex_);
  for (auto* loop : attached_loops_) {
    auto drop = [id = id_] { std::erase_if(loop_engines, [id](const auto& entry) { return entry.first == id; }); };
    if (loops::current() == loop)
      drop();
    else
      loops::post(loop, std::move(drop));  // a loop already gone took its engines with it
  }
}

std::shared_ptr<CurlEngine> EngineSet::pick() const {
  if (auto* loop = loops::current())
    if (auto engine = loop_engine(*loop)) return engine;
  return least_busy_threaded();
}

std::shared_ptr<CurlEngine> EngineSet::loop_engine(boost::asio::io_context& loop) const {
  for (const auto& [id, engine] : loop_engines)
    if (id == id_) return engine;
  auto engine = CurlEngine::attach(settings(), threaded_.front()->proxies(), loop, attached_unfinished_);
  if (!engine) return nullptr;  // the client's own threads still serve
  {
    std::lock_guard lock(attached_mutex_);
    attached_loops_.push_back(&loop);
  }
  loop_engines.emplace_back(id_, *engine);
  return std::move(*engine);
}

std::shared_ptr<CurlEngine> EngineSet::least_busy_threaded() const {
  const std::shared_ptr<CurlEngine>* best = &threaded_.front();
  std::size_t best_load = (*best)->load();
  for (std::size_t i = 1; i < threaded_.size() && best_load > 0; ++i) {
    const auto load = threaded_[i]->load();
    if (load < best_load) {
      best = &threaded_[i];
      best_load = load;
    }
  }
  return *best;
}

std::size_t EngineSet::unfinished() const {
  std::size_t total = 0;
  for (const auto& engine : threaded_) total += engine->unfinished();
  return total + attached_unfinished_->load(std::memory_order_acquire);
}

}  // namespace quorvane::http
