// The logging filter text. Any text parses or does not; no event passes above the filter's most
// verbose level, and since empty pieces are skipped a text parses exactly when it does with commas
// around it, and two texts joined by a comma parse exactly when both do.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/log/filter.hpp"
#include "invariant.hpp"

namespace {

using quorvane::log::Filter;
using quorvane::log::Level;

using quorvane::fuzz::fail;

void check_levels(const Filter& filter, std::string_view text) {
  const int max = filter.max_level();
  if (max < 0 || max > 5) fail("max level out of range", text);
  for (const auto& directive : filter.directives()) {
    if (directive.max_level < 0 || directive.max_level > 5) fail("directive level out of range", text);
    const std::string_view target = directive.target ? std::string_view(*directive.target) : "quorvane";
    for (int level = max + 1; level <= 5; ++level)
      if (filter.enabled(static_cast<Level>(level), target)) fail("event passes above the max level", text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto filter = Filter::parse(text);
  if (filter) check_levels(*filter, text);
  check_levels(Filter::parse_or_info(text), text);

  const std::string padded = "," + std::string(text) + ",";
  auto padded_filter = Filter::parse(padded);
  if (filter.has_value() != padded_filter.has_value() ||
      (filter && filter->directives().size() != padded_filter->directives().size()))
    fail("commas around the text change it", text);

  if (size > 0) {
    const std::size_t split = data[0] % size;
    const std::string_view left = text.substr(0, split), right = text.substr(split);
    auto joined = Filter::parse(std::string(left) + "," + std::string(right));
    const bool both = Filter::parse(left).has_value() && Filter::parse(right).has_value();
    if (joined.has_value() != both) fail("joined texts parse unlike their parts", text);
  }
  return 0;
}
