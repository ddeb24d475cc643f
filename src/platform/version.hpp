#pragma once
// The release version, taken from the build's project version so that it is stated in one place.

namespace quorvane {

#ifndef QUORVANE_VERSION
#error "QUORVANE_VERSION comes from the build (the project version in CMakeLists.txt)"
#endif
inline constexpr const char* kVersion = QUORVANE_VERSION;

}  // namespace quorvane
