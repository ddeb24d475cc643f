#pragma once
// Substring search over raw bytes: no decoding, no case folding.

#include <string.h>

#include <string_view>

namespace quorvane::text {

// An empty needle is always found.
inline bool contains_bytes(std::string_view haystack, std::string_view needle) {
  if (needle.empty()) return true;
  return ::memmem(haystack.data(), haystack.size(), needle.data(), needle.size()) != nullptr;
}

}  // namespace quorvane::text
