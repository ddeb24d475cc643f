/*
 * Runs one request through its stages in order: classify, route, plan local commands for a
 * local-only route, prepare the messages for the route, then decide on each image reference. The
 * image, tool and compression sections are copied at construction and only read afterwards, so one
 * instance serves many runs. The elapsed time is measured from the first stage to the end and
 * logged with the intent and route.
 */
#include "pipeline/pipeline.hpp"

#include <chrono>

#include "intent/classify_fast.hpp"
#include "pipeline/command_planner.hpp"
#include "pipeline/image_relevance.hpp"
#include "pipeline/message_truncation.hpp"
#include "platform/log/log.hpp"
#include "platform/text/unicode_case.hpp"

namespace quorvane {

namespace {

constexpr std::string_view kTarget = "quorvane::pipeline";

// With drop_decorative off, every reference is kept and its kept_ref is the reference itself; a
// dropped one carries no kept_ref.
ProcessedImage decide_image(const ImagePipelineConfig& image, const ImageUrl& reference) {
  // Tested in lower case, reported as given.
  if (image.drop_decorative && is_decorative_image(image, text::to_lower(reference.url))) {
    return ProcessedImage{reference.url, "Decorative image (logo/icon/favicon)", std::nullopt, std::nullopt,
                          std::nullopt, ImageAction::Drop};
  }
  return ProcessedImage{reference.url, "Image passed relevance check, using compressed format", std::nullopt,
                        std::nullopt, reference.url, ImageAction::Keep};
}

}  // namespace

// image_, tools_ and compression_ are copied from config_ after it has been moved in. This works
// because config_ is declared, and so initialized, before them.
Pipeline::Pipeline(Config config, IntentClassifier classifier)
    : config_(std::move(config)),
      classifier_(std::move(classifier)),
      image_(config_.image_pipeline),
      tools_(config_.tool_execution),
      compression_(config_.text_compression) {}

// The client is built from config.llm before config is moved into the pipeline. The classifier
// receives its own copy of the routing section.
std::expected<Pipeline, ProxyError> Pipeline::create(Config config) {
  auto llm = LlmClient::create(config.llm);
  if (!llm) return std::unexpected(std::move(llm.error()));
  IntentClassifier classifier(std::move(*llm), config.routing);
  return Pipeline(std::move(config), std::move(classifier));
}

boost::asio::awaitable<std::expected<IntentClassification, ProxyError>> Pipeline::classify_intent(
    std::span<const ChatMessage> messages) const {
  auto classification = co_await classifier_.classify_with_llm(messages);
  // A cancellation goes straight back, so a cancelled run stops here instead of being classified
  // again by keywords.
  if (classification || is_cancellation(classification.error())) co_return classification;
  log::warn(kTarget, "LLM classification failed: {}, falling back to fast classifier",
            classification.error().display());
  co_return classify_fast(messages);
}

std::vector<ProcessedImage> Pipeline::process_images(std::span<const ImageUrl> references) const {
  std::vector<ProcessedImage> decisions;
  if (!config_.image_pipeline.enabled || references.empty()) return decisions;
  log::info(kTarget, "Stage 5-8: Image Processing ({} images)", references.size());
  decisions.reserve(references.size());
  for (const auto& reference : references) decisions.push_back(decide_image(image_, reference));
  return decisions;
}

boost::asio::awaitable<std::expected<PipelineResult, ProxyError>> Pipeline::process(PipelineRequest request) const {
  const auto start = std::chrono::steady_clock::now();
  log::info(kTarget, "Stage 1: Intent Classification");

  auto classification = co_await classify_intent(request.messages);
  if (!classification) co_return std::unexpected(std::move(classification.error()));
  PipelineResult result;
  result.classification = std::move(*classification);
  result.route = classifier_.decide_route(result.classification);
  // Only a local-only route plans commands, and maybe_plan_local_commands may still leave the list
  // empty.
  result.is_local = result.route == RoutingDecision::LocalOnly;
  if (result.is_local) {
    result.planned_commands = maybe_plan_local_commands(tools_, result.classification, request.messages);
  }

  switch (result.route) {
    case RoutingDecision::LocalThenRemote:
    case RoutingDecision::RemoteOnly: {
      log::info(kTarget, "Stage 2-4: Context Compression & Prompt Engineering");
      auto prepared = truncate_user_messages(compression_, request.messages);
      if (!prepared) co_return std::unexpected(std::move(prepared.error()));
      result.messages = std::move(*prepared);
      break;
    }
    case RoutingDecision::LocalOnly:
    case RoutingDecision::Cached:  // cannot be reached: decide_route never yields it, there being no cache
      // The run owns its request, so the unchanged messages move over instead of being copied.
      result.messages = std::move(request.messages);
      break;
  }

  // Images are decided on for every route and do not depend on the classification.
  result.images = process_images(request.images);

  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  log::info(kTarget, "Pipeline completed in {}ms, intent={}, route={}", elapsed.count(), result.classification.intent,
            result.route);
  co_return result;
}

}  // namespace quorvane
