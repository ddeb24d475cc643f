#pragma once

#include <string_view>

#include "config/config.hpp"

namespace quorvane {

// Whether an image reference, already lower-cased by the caller, looks decorative: an ignored
// directory as a path segment, a decorative keyword anywhere, or an .ico / .svg ending.
bool is_decorative_image(const ImagePipelineConfig& image, std::string_view lowered_ref);

}  // namespace quorvane
