#pragma once
// An ordered list of HTTP header fields as they travel on the wire, on the serving side and on the
// calling side alike. Repeated names are kept as separate fields in their order; names compare
// without regard to ASCII letter case. Values are raw bytes: nothing here checks or folds them.

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/ascii.hpp"

namespace quorvane::http {

struct HeaderField {
  std::string name;
  std::string value;
};

class HeaderList {
 public:
  using const_iterator = std::vector<HeaderField>::const_iterator;

  HeaderList() = default;
  HeaderList(std::initializer_list<HeaderField> fields) : fields_(fields) {}

  // Appends a field, keeping any of the same name.
  void add(std::string name, std::string value);
  // Replaces every field of this name by one field, placed where the first one was (else last).
  void set(std::string_view name, std::string value);
  void remove(std::string_view name);

  // The first value of the name, if any.
  std::optional<std::string_view> get(std::string_view name) const;
  std::vector<std::string_view> get_all(std::string_view name) const;
  bool contains(std::string_view name) const { return get(name).has_value(); }

  const_iterator begin() const { return fields_.begin(); }
  const_iterator end() const { return fields_.end(); }
  std::size_t size() const { return fields_.size(); }
  bool empty() const { return fields_.empty(); }
  void reserve(std::size_t n) { fields_.reserve(n); }

 private:
  std::vector<HeaderField> fields_;
};

// ASCII case-insensitive equality, the rule for header names and methods of this layer.
using text::equals_ignoring_ascii_case;

}  // namespace quorvane::http
