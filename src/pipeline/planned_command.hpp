#pragma once
// A local command the pipeline proposes for a request it may answer itself. Nothing runs it: the
// server only counts them.

#include <optional>
#include <string>
#include <vector>

namespace quorvane {

struct PlannedCommand {
  std::string command;  // the program name, "ls" or "find"
  std::vector<std::string> args;
  std::optional<std::string> working_dir;  // never set: commands would run where the proxy runs
  bool needs_confirmation = false;  // never set

  bool operator==(const PlannedCommand&) const = default;
};

}  // namespace quorvane
