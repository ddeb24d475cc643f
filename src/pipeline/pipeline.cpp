#include "pipeline/pipeline.hpp"

#include <chrono>

#include "intent/classify_fast.hpp"
#include "pipeline/command_planner.hpp"
#include "pipeline/image_relevance.hpp"
#include "pipeline/message_truncation.hpp"
#include "platform/log/log.hpp"
#include "platform/text/unicode_case.hpp"

namespace quorvane {

Pipeline::Pipeline(Config config, IntentClassifier classifier)
    : config_(std::move(config)),
      classifier_(std::move(classifier)),
      image_(config_.image_pipeline),
      tools_(config_.tool_execution),
      compression_(config_.text_compression) {}

#if __has_include("error/proxy_error.hpp")
std::expected<Pipeline, ProxyError> Pipeline::create(Config config) {
  auto llm = LlmClient::create(config.llm);
  if (!llm) return std::unexpected(std::move(llm.error()));
  IntentClassifier classifier(std::move(*llm), config.routing);
  return Pipeline(std::move(config), std::move(classifier));
}

boost::asio::awaitable<std::expected<PipelineResult, ProxyError>> Pipeline::process(PipelineRequest) const {
  co_return std::unexpected(ProxyError::routing("pipeline not built yet"));
}
#endif

}  // namespace quorvane
