#pragma once
// Figures of a running process read from /proc: what tests compare with the idle state to show
// that nothing was left behind.

#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace quorvane::testing {

// Descriptors the process holds; 0 when it is gone.
inline std::size_t open_descriptors(pid_t pid) {
  std::error_code ec;
  std::size_t count = 0;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end;
       it.increment(ec))
    ++count;
  return count;
}

// Resident memory of the process in KiB; -1 when it cannot be read.
inline long resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return -1;
}

}  // namespace quorvane::testing
