#pragma once
// The built proxy as a child process of a test: started with chosen arguments, environment and
// working directory, its standard output and standard error captured in files, its listening port
// found from the operating system, and always ended and reaped when the object goes away.
//
// Typical use:
//   auto proxy = start_proxy(kLoopbackServer);      // waits until it listens
//   auto reply = http_call("GET", proxy->url("/health"));
//
// The child is killed if the thread that started it ends, so start proxies from the test's own
// thread. Everything here is Linux-only (/proc is read to find the listening port).

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvane::e2e {

using namespace std::chrono_literals;

// Safety net for every wait: long enough for a loaded machine and a sanitizer build.
inline constexpr std::chrono::milliseconds kWaitLimit = 30s;

// A server section that lets the operating system pick a free loopback port.
inline constexpr std::string_view kLoopbackServer = "server:\n  bind: \"127.0.0.1:0\"\n";

// A fresh folder under the temporary folder, removed with its content on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Writes `content` to `relative` below the folder, creating folders; returns the full path.
  std::filesystem::path write(const std::filesystem::path& relative, std::string_view content) const;

 private:
  std::filesystem::path path_;
};

// The whole content of a file; empty when it cannot be read.
std::string read_text(const std::filesystem::path& path);

// The built proxy binary (QUORVANE_BINARY) and the source tree (QUORVANE_SOURCE_DIR).
std::filesystem::path proxy_binary();
std::filesystem::path source_dir();

// A loopback TCP port that was free a moment ago (bound to port 0, then released).
std::uint16_t free_port();

// The events a test waits on from outside a process: a file written in a folder, and the end of
// the process when one is given. Where the kernel cannot report them it wakes every few
// milliseconds instead.
class ChangeWatch {
 public:
  explicit ChangeWatch(const std::filesystem::path& folder, pid_t pid = -1);
  ~ChangeWatch();
  ChangeWatch(const ChangeWatch&) = delete;
  ChangeWatch& operator=(const ChangeWatch&) = delete;

  // Waits until `condition` holds, checking it again after each event; false when `limit` passes
  // first, or when `gone` holds before `condition` does.
  bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit,
                  const std::function<bool()>& gone = [] { return false; });

 private:
  // Blocks until an event or `deadline`.
  void wait(std::chrono::steady_clock::time_point deadline);
  int changes_ = -1;
  int exit_ = -1;
};

// Waits until `file` holds `text`; false when `limit` passes first.
bool wait_for_text(const std::filesystem::path& file, std::string_view text, std::chrono::milliseconds limit = kWaitLimit);

struct ProcessOptions {
  // Arguments after the program name.
  std::vector<std::string> args{};
  // Working directory; a fresh empty folder owned by the process object when unset.
  std::optional<std::filesystem::path> working_dir{};
  // Files written into the working directory before the start: relative path and content.
  std::map<std::filesystem::path, std::string> files{};
  // Changes to the default environment: a value sets the variable, nullopt removes it. The default
  // is the test's own environment without NO_COLOR and the proxy variables (HTTP_PROXY,
  // HTTPS_PROXY, ALL_PROXY, NO_PROXY in either case), with HOME and XDG_CONFIG_HOME pointing at an
  // empty folder, so no per-user configuration is found and calls to stand-in peers go direct.
  std::map<std::string, std::optional<std::string>> env{};
  // When set, standard output goes to this descriptor instead of being captured (out() is empty).
  std::optional<int> stdout_fd{};
  // Resource limits set in the child just before it runs the proxy: resource (RLIMIT_NOFILE,
  // RLIMIT_AS, ...) and the value for both the soft and the hard limit.
  std::vector<std::pair<int, rlim_t>> limits{};
};

class ProxyProcess {
 public:
  // Starts the proxy binary; standard input is empty. Throws std::runtime_error if it cannot.
  explicit ProxyProcess(ProcessOptions options = {});
  // stop().
  ~ProxyProcess();
  ProxyProcess(const ProxyProcess&) = delete;
  ProxyProcess& operator=(const ProxyProcess&) = delete;

  pid_t pid() const { return pid_; }
  const std::filesystem::path& working_dir() const { return working_dir_; }

  // Waits until the process listens on a TCP port and returns that port (also kept in port());
  // nullopt when the process ends first or the limit passes.
  std::optional<std::uint16_t> wait_listening(std::chrono::milliseconds limit = kWaitLimit);
  // The port found by wait_listening, 0 before.
  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:{port}" followed by `path`.
  std::string url(std::string_view path = "") const;

  // Waits until the process ends: its exit status, or 128 + the signal's number when a signal
  // ended it; nullopt when the limit passes first.
  std::optional<int> wait_exit(std::chrono::milliseconds limit = kWaitLimit);
  bool running();

  // What the process wrote so far.
  std::string out() const;
  std::string err() const;
  // Waits until standard output holds `text`; false when the process ends or the limit passes first.
  bool wait_for_out(std::string_view text, std::chrono::milliseconds limit = kWaitLimit);
  // Waits until `condition` (which reads out()) holds, woken by each write of the process's output;
  // false when the process ends or the limit passes first.
  bool wait_for_out(const std::function<bool()>& condition, std::chrono::milliseconds limit = kWaitLimit);

  // Ends the process (SIGTERM, then SIGKILL after a grace period) and reaps it. Idempotent.
  void stop();

 private:
  std::unique_ptr<TempDir> own_dir_;  // the working directory when the caller gave none
  std::unique_ptr<TempDir> home_dir_;  // the empty HOME and XDG_CONFIG_HOME
  std::unique_ptr<TempDir> capture_dir_;  // where standard output and standard error go
  std::filesystem::path working_dir_;
  pid_t pid_ = -1;
  std::unique_ptr<ChangeWatch> watch_;  // the captured output and the process's end
  std::optional<int> exit_status_;
  std::uint16_t port_ = 0;
};

// Writes `config_yaml` to "quorvane-test.yaml" in the working directory (the options' or a fresh
// one), starts the proxy with "-c quorvane-test.yaml" before the options' arguments, and waits until
// it listens. The configuration should bind "127.0.0.1:0" (see kLoopbackServer). On failure the
// current test fails with the process's output and nullptr is returned.
std::unique_ptr<ProxyProcess> start_proxy(std::string_view config_yaml, ProcessOptions options = {});

}  // namespace quorvane::e2e
