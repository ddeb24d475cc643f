#include "config/config_validation.hpp"

namespace quorvane {

// Each check names its field by its C++ path, for example image_pipeline.max_dimension, not by its
// YAML key.
std::expected<void, ConfigError> validate_config(const Config& config) {
  auto fail = [](const char* text) { return std::unexpected(ConfigError::validation(text)); };
  if (config.server.bind.empty()) return fail("server.bind must not be empty");
  if (config.llm.endpoint.empty()) return fail("llm.endpoint must not be empty");
  // Two ordered comparisons, so both bounds, -0.0 and NaN pass.
  const float threshold = config.routing.confidence_threshold;
  if (0.0f > threshold || threshold > 1.0f) return fail("routing.confidence_threshold must be between 0.0 and 1.0");
  if (config.image_pipeline.max_dimension == 0) return fail("image_pipeline.max_dimension must be greater than 0");
  // Widened from u8 so the range check compares integers. A u8 can exceed 100 only up to 255.
  const unsigned quality = config.image_pipeline.jpeg_quality;
  if (quality == 0 || quality > 100) return fail("image_pipeline.jpeg_quality must be between 1 and 100");
  return {};
}

}  // namespace quorvane
