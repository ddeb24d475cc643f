/*
 * Keeps the fields in a vector in the order they were added, and every lookup scans it from the
 * front, comparing names without regard to ASCII case.
 */
#include "platform/http/header_list.hpp"

#include <algorithm>

namespace quorvane::http {

void HeaderList::add(std::string name, std::string value) {
  fields_.push_back({std::move(name), std::move(value)});
}

void HeaderList::set(std::string_view name, std::string value) {
  auto first = std::find_if(fields_.begin(), fields_.end(),
                            [&](const HeaderField& f) { return equals_ignoring_ascii_case(f.name, name); });
  if (first == fields_.end()) {
    fields_.push_back({std::string(name), std::move(value)});
    return;
  }
  first->value = std::move(value);
  // Only fields after the first match are dropped, so the kept field stays in its place and the
  // remaining fields keep their order.
  fields_.erase(std::remove_if(std::next(first), fields_.end(),
                               [&](const HeaderField& f) { return equals_ignoring_ascii_case(f.name, name); }),
                fields_.end());
}

void HeaderList::remove(std::string_view name) {
  // Removes every field of the name; a name that is absent leaves the list as it was.
  std::erase_if(fields_, [&](const HeaderField& f) { return equals_ignoring_ascii_case(f.name, name); });
}

std::optional<std::string_view> HeaderList::get(std::string_view name) const {
  for (const auto& f : fields_)
    if (equals_ignoring_ascii_case(f.name, name)) return std::string_view(f.value);
  return std::nullopt;
}

std::vector<std::string_view> HeaderList::get_all(std::string_view name) const {
  // The views point into the stored values, so any later add, set or remove can leave them
  // dangling.
  std::vector<std::string_view> values;
  for (const auto& f : fields_)
    if (equals_ignoring_ascii_case(f.name, name)) values.emplace_back(f.value);
  return values;
}

}  // namespace quorvane::http
