#pragma once
// The pipeline's decision on one image reference. No image is fetched or decoded; the decision
// rests on the reference text alone.

#include <cstdint>
#include <optional>
#include <string>

namespace quorvane {

// Only these two codes are ever set; the gaps are left for stages that would transform images.
enum class ImageAction : std::uint8_t {
  Keep = 2,
  Drop = 4,
};

struct ProcessedImage {
  std::string source;  // the reference exactly as given
  std::string reason;
  std::optional<std::string> extracted_text;  // never set (no recognition is run)
  std::optional<std::string> caption;  // never set (no captioning is run)
  std::optional<std::string> kept_ref;  // the reference when kept, absent when dropped
  ImageAction action = ImageAction::Keep;

  bool operator==(const ProcessedImage&) const = default;
};

}  // namespace quorvane
