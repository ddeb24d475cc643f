#pragma once
// The %YAML directive of a text, judged before parsing so that a version the parser refuses is
// reported in one plain message rather than in the parser's words.

#include <string_view>

namespace quorvane::yaml {

// True when the first line that is neither blank nor a comment is a %YAML directive naming a
// version other than 1.1 or 1.2 (the ones the parser reads), or one it cannot make out.
bool has_unaccepted_version_directive(std::string_view text);

}  // namespace quorvane::yaml
