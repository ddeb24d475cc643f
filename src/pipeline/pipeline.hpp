#pragma once
// The request pipeline: classify (local model first, keywords as fallback), route, prepare the
// messages, plan local commands, decide on images, and log each stage and the total time. It is
// built once at start-up and shared read-only by every request task; acting on its result is the
// server's business.

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "config/config.hpp"
#include "error/proxy_error.hpp"
#include "pipeline/intent_classifier.hpp"
#include "pipeline/pipeline_result.hpp"
#include "types/chat_request.hpp"
#include "types/tool.hpp"

namespace quorvane {

// What the server hands to one pipeline run; the run owns it.
struct PipelineRequest {
  std::vector<ChatMessage> messages;
  std::vector<ImageUrl> images;  // references to decide on; `detail` is not read
  std::optional<std::vector<Tool>> tools;  // carried along, never read
};

class Pipeline {
 public:
  // Fails only when the local-model client cannot be built (the Config variant).
  static std::expected<Pipeline, ProxyError> create(Config config);

  Pipeline(Pipeline&&) noexcept = default;
  Pipeline& operator=(Pipeline&&) noexcept = default;
  // A second pipeline is built from a copy of the configuration instead.
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  // Classification failures fall back and never fail a run; the error outcomes are the truncation
  // stage's, which produces none, and a cancellation (is_cancellation) when the run's coroutine is
  // cancelled during the classification call: the run then ends there, with no fallback.
  boost::asio::awaitable<std::expected<PipelineResult, ProxyError>> process(PipelineRequest request) const;

  const Config& config() const { return config_; }
  const IntentClassifier& classifier() const { return classifier_; }

 private:
  Pipeline(Config config, IntentClassifier classifier);

  // The local model first; on any failure but a cancellation a WARN line and the keyword classifier.
  boost::asio::awaitable<std::expected<IntentClassification, ProxyError>> classify_intent(
      std::span<const ChatMessage> messages) const;
  // One decision per reference when the image stage is on; nothing (and no log line) otherwise.
  std::vector<ProcessedImage> process_images(std::span<const ImageUrl> references) const;

  Config config_;
  IntentClassifier classifier_;
  ImagePipelineConfig image_;
  ToolExecutionConfig tools_;
  TextCompressionConfig compression_;
};

}  // namespace quorvane
