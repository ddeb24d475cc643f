#pragma once

namespace quorvane {

inline constexpr const char* kVersion = "0.1.0";

}  // namespace quorvane
