/*
 * Decides whether a lower-cased image reference looks decorative, using byte searches alone. It
 * checks the configured directories as whole path segments under either separator, then a fixed
 * keyword list, then the file ending.
 */
#include "pipeline/image_relevance.hpp"

#include <array>
#include <string>

#include "platform/text/byte_search.hpp"

namespace quorvane {
namespace {

constexpr std::array<std::string_view, 11> kDecorativeKeywords{
    "logo", "icon", "favicon", "avatar", "badge", "button", "banner", "hero", "background", "wallpaper",
    "decoration"};

// Wrapping the entry in separators makes only a whole segment match. Entry "img" with '/' finds
// "a/img/b.png" but not "a/imgs/b.png", nor "img/b.png", since no separator comes before it there.
bool segment_present(std::string_view ref, std::string_view entry, char separator) {
  std::string pattern;
  pattern.reserve(entry.size() + 2);
  pattern.push_back(separator);
  pattern += entry;
  pattern.push_back(separator);
  return text::contains_bytes(ref, pattern);
}

}  // namespace

bool is_decorative_image(const ImagePipelineConfig& image, std::string_view lowered_ref) {
  // Entries are used as configured: one written with capitals never meets a lowered reference.
  for (const auto& entry : image.ignored_directories) {
    if (segment_present(lowered_ref, entry, '/') || segment_present(lowered_ref, entry, '\\')) return true;
  }
  for (std::string_view keyword : kDecorativeKeywords)
    if (text::contains_bytes(lowered_ref, keyword)) return true;
  return lowered_ref.ends_with(".ico") || lowered_ref.ends_with(".svg");
}

}  // namespace quorvane
