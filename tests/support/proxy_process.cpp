/*
 * Runs the built proxy as a child process for end-to-end tests and observes it from outside.
 * ProxyProcess prepares a working folder, an empty home folder and a capture folder, builds the
 * argument and environment arrays, then forks and execs the proxy with its output redirected to
 * files. ChangeWatch combines inotify on the capture folder with a pidfd for the child, so waits
 * wake on each write or on exit. The listening port is found by polling the child's /proc socket
 * tables. running caches the exit status after the one successful waitpid, and stop and the
 * destructor rely on that cache.
 */
#include "proxy_process.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace quorvane::e2e {

namespace fs = std::filesystem;

namespace {

// How often a wait looks again for what no event reports (a port entering the listening state),
// or for anything at all when the kernel offers no events.
constexpr auto kPollInterval = 10ms;
constexpr auto kStopGrace = 5s;

// Each thread seeds its own 64-bit engine from random_device, so parallel tests pick different
// folder names.
std::string random_suffix() {
  static thread_local std::mt19937_64 engine(std::random_device{}());
  return std::to_string(engine());
}

bool is_removed_by_default(std::string_view name) {
  static const std::set<std::string, std::less<>> removed = {
      "NO_COLOR",  "HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy",
      "ALL_PROXY", "all_proxy",  "NO_PROXY",   "no_proxy",    "HOME", "XDG_CONFIG_HOME"};
  return removed.contains(name);
}

// The socket inodes the process holds open, from the links in /proc/<pid>/fd.
std::set<std::string> socket_inodes(pid_t pid) {
  std::set<std::string> inodes;
  std::error_code ec;
  for (fs::directory_iterator it(fs::path("/proc") / std::to_string(pid) / "fd", ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code link_ec;
    const std::string target = fs::read_symlink(it->path(), link_ec).string();
    // A link such as "socket:[12345]" yields "12345", the text between the 8-character prefix and
    // the closing bracket, which matches the inode column of the tcp tables.
    if (!link_ec && target.starts_with("socket:[") && target.ends_with("]"))
      inodes.insert(target.substr(8, target.size() - 9));
  }
  return inodes;
}

// The port of a listening TCP socket among `inodes`, from /proc/<pid>/net/tcp and tcp6.
std::optional<std::uint16_t> listening_port(pid_t pid, const std::set<std::string>& inodes) {
  for (const char* table : {"tcp", "tcp6"}) {
    std::ifstream in(fs::path("/proc") / std::to_string(pid) / "net" / table);
    std::string line;
    std::getline(in, line);  // the column titles
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      if (state != "0A" || !inodes.contains(inode)) continue;  // 0A: LISTEN
      // The local column is a hex address, a colon and a hex port; for example "0100007F:1F90"
      // gives port 0x1F90 = 8080. rfind takes the last colon.
      const auto colon = local.rfind(':');
      if (colon == std::string::npos) continue;
      return static_cast<std::uint16_t>(std::stoul(local.substr(colon + 1), nullptr, 16));
    }
  }
  return std::nullopt;
}

}  // namespace

TempDir::TempDir() {
  // create_directory returns false when the name already exists, so a clash draws a new suffix
  // instead of sharing another test's folder.
  for (;;) {
    path_ = fs::temp_directory_path() / ("quorvane-e2e-" + random_suffix());
    if (fs::create_directory(path_)) break;
  }
}

TempDir::~TempDir() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

fs::path TempDir::write(const fs::path& relative, std::string_view content) const {
  const fs::path full = path_ / relative;
  fs::create_directories(full.parent_path());
  std::ofstream(full, std::ios::binary) << content;
  return full;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

fs::path proxy_binary() { return QUORVANE_BINARY; }
fs::path source_dir() { return QUORVANE_SOURCE_DIR; }

std::uint16_t free_port() {
  // Binding to port 0 lets the kernel choose a port, and getsockname reads the chosen one back.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    throw std::runtime_error("bind to a free port failed");
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

ChangeWatch::ChangeWatch(const fs::path& folder, pid_t pid) {
  changes_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  // If the watch cannot be added, the descriptor is closed and set to -1, which makes wait fall
  // back to waking every kPollInterval.
  if (changes_ >= 0 && ::inotify_add_watch(changes_, folder.c_str(), IN_MODIFY | IN_CREATE | IN_CLOSE_WRITE) < 0) {
    ::close(changes_);
    changes_ = -1;
  }
  // A pidfd becomes readable when the process ends, so poll wakes on exit. On failure exit_ stays
  // negative and poll ignores that entry.
  if (pid > 0) exit_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

ChangeWatch::~ChangeWatch() {
  if (changes_ >= 0) ::close(changes_);
  if (exit_ >= 0) ::close(exit_);
}

void ChangeWatch::wait(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  // Without inotify nothing would wake the poll on a write, so the wait is cut to kPollInterval
  // and the caller rechecks its condition.
  if (changes_ < 0) left = std::min<std::chrono::milliseconds>(left, kPollInterval);
  pollfd fds[2] = {{changes_, POLLIN, 0}, {exit_, POLLIN, 0}};
  if (::poll(fds, 2, static_cast<int>(std::max<std::chrono::milliseconds>(left, 0ms).count())) > 0 &&
      (fds[0].revents & POLLIN)) {
    char events[4096];
    // The descriptor is non-blocking, so reading until read fails empties all queued events;
    // otherwise the next poll would return at once for events already seen.
    while (::read(changes_, events, sizeof events) > 0) {
    }
  }
}

bool ChangeWatch::wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit,
                             const std::function<bool()>& gone) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // gone is sampled before condition, so output written just before the process ended still gets
    // one last check and is not reported as a failure.
    const bool ended = gone();
    if (condition()) return true;
    if (ended || std::chrono::steady_clock::now() > deadline) return false;
    wait(deadline);
  }
}

bool wait_for_text(const fs::path& file, std::string_view text, std::chrono::milliseconds limit) {
  ChangeWatch watch(file.parent_path());
  // Watches the parent folder rather than the file, so a file that does not exist yet is caught
  // when it is created.
  return watch.wait_until([&] { return read_text(file).find(text) != std::string::npos; }, limit);
}

ProxyProcess::ProxyProcess(ProcessOptions options)
    : home_dir_(std::make_unique<TempDir>()), capture_dir_(std::make_unique<TempDir>()) {
  if (options.working_dir) {
    working_dir_ = *options.working_dir;
  } else {
    own_dir_ = std::make_unique<TempDir>();
    working_dir_ = own_dir_->path();
  }
  for (const auto& [relative, content] : options.files) {
    const fs::path full = working_dir_ / relative;
    fs::create_directories(full.parent_path());
    std::ofstream(full, std::ios::binary) << content;
  }

  std::map<std::string, std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    const auto equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    std::string name(text.substr(0, equals));
    // Copies the test's environment except the removed names; the std::map keeps one value per
    // name and sorts the entries.
    if (!is_removed_by_default(name)) environment[name] = std::string(text.substr(equals + 1));
  }
  environment["HOME"] = home_dir_->path().string();
  environment["XDG_CONFIG_HOME"] = (home_dir_->path() / ".config").string();
  // Caller changes are applied last, so they can override or remove even HOME and XDG_CONFIG_HOME.
  for (const auto& [name, value] : options.env) {
    if (value) environment[name] = *value;
    else environment.erase(name);
  }

  // Everything the child needs is prepared before fork: after it, only system calls.
  const std::string binary = proxy_binary().string();
  std::vector<std::string> argument_texts{binary};
  argument_texts.insert(argument_texts.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (auto& text : argument_texts) argv.push_back(text.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment_texts;
  for (const auto& [name, value] : environment) environment_texts.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& text : environment_texts) envp.push_back(text.data());
  envp.push_back(nullptr);
  const std::string out_path = (capture_dir_->path() / "stdout").string();
  const std::string err_path = (capture_dir_->path() / "stderr").string();
  const std::string dir = working_dir_.string();
  const pid_t parent = ::getpid();
  const int given_out = options.stdout_fd.value_or(-1);
  const auto& limits = options.limits;
  // Closed in the child once the test's descriptors are gone: until then the child still holds
  // them (the stand-in peers' listeners among them) and must not be searched for its port.
  int started[2];
  if (::pipe2(started, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe failed: ") + std::strerror(errno));

  pid_ = ::fork();
  if (pid_ < 0) {
    ::close(started[0]);
    ::close(started[1]);
    throw std::runtime_error(std::string("fork failed: ") + std::strerror(errno));
  }
  // Created only in the parent; it watches the capture folder for the child's output and the
  // child's pid for its end.
  if (pid_ > 0) watch_ = std::make_unique<ChangeWatch>(capture_dir_->path(), pid_);
  if (pid_ == 0) {
    // A test binary that dies must not leave a proxy behind.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, the signal would never arrive, so the child
    // leaves with 127 instead of running unwatched.
    if (::getppid() != parent) ::_exit(127);
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = given_out >= 0 ? given_out : ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Distinct exit codes (126 here, then 125, 123 and 124 below) tell wait_exit's caller at which
    // step the child failed before the proxy ran.
    if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0)
      ::_exit(126);
    // Descriptors of the test process (a stand-in peer's listening socket among them) must not
    // live on in the proxy, where they would be taken for its own listener.
    ::close_range(3, ~0U, 0);
    if (::chdir(dir.c_str()) != 0) ::_exit(125);
    for (const auto& [resource, value] : limits) {
      const rlimit limit{value, value};
      if (::setrlimit(static_cast<__rlimit_resource_t>(resource), &limit) != 0) ::_exit(123);
    }
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(124);
  }
  ::close(started[1]);
  char byte;
  // The child never writes to the pipe. read returns 0 once close_range or a failing _exit closes
  // the child's copy of the write end, which is possible only because the parent closed its own
  // copy just above. EINTR restarts the read.
  while (::read(started[0], &byte, 1) < 0 && errno == EINTR) {
  }
  ::close(started[0]);
}

ProxyProcess::~ProxyProcess() { stop(); }

bool ProxyProcess::running() {
  // waitpid reaps the child only once, so after that the cached status is the only record of its
  // end.
  if (exit_status_) return false;
  int status = 0;
  const pid_t result = ::waitpid(pid_, &status, WNOHANG);
  if (result == 0) return true;
  if (result == pid_) {
    // A signal gives 128 plus its number; for example SIGTERM (15) gives 143.
    exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  } else {
    exit_status_ = -1;  // not our child any more; nothing to wait for
  }
  return false;
}

std::optional<int> ProxyProcess::wait_exit(std::chrono::milliseconds limit) {
  if (!watch_->wait_until([&] { return !running(); }, limit)) return std::nullopt;
  return exit_status_;
}

// No event tells of a socket entering the listening state: its tables are polled.
std::optional<std::uint16_t> ProxyProcess::wait_listening(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Each round reads the fd links and the tcp tables afresh. The loop ends early when the process
  // exits and sleeps kPollInterval between rounds.
  while (running()) {
    if (auto port = listening_port(pid_, socket_inodes(pid_))) {
      port_ = *port;
      return port_;
    }
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(kPollInterval);
  }
  return std::nullopt;
}

std::string ProxyProcess::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::string ProxyProcess::out() const { return read_text(capture_dir_->path() / "stdout"); }
std::string ProxyProcess::err() const { return read_text(capture_dir_->path() / "stderr"); }

bool ProxyProcess::wait_for_out(std::string_view text, std::chrono::milliseconds limit) {
  return wait_for_out([&] { return out().find(text) != std::string::npos; }, limit);
}

bool ProxyProcess::wait_for_out(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  // gone is !running(), so a proxy that exits ends the wait without running out the limit.
  return watch_->wait_until(condition, limit, [&] { return !running(); });
}

void ProxyProcess::stop() {
  // Returns at once when no child was started or it was already reaped, which makes stop
  // idempotent and lets the destructor call it after an explicit stop.
  if (pid_ <= 0 || !running()) return;
  ::kill(pid_, SIGTERM);
  if (wait_exit(kStopGrace)) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  // The status is recorded here because the blocking waitpid reaps the child, after which running
  // could no longer learn it.
  exit_status_ = 128 + SIGKILL;
}

std::unique_ptr<ProxyProcess> start_proxy(std::string_view config_yaml, ProcessOptions options) {
  options.files["quorvane-test.yaml"] = std::string(config_yaml);
  options.args.insert(options.args.begin(), {"-c", "quorvane-test.yaml"});
  auto process = std::make_unique<ProxyProcess>(std::move(options));
  if (!process->wait_listening()) {
    // Both captured streams go into the failure message, so the reason the proxy did not listen
    // can be read from the test report.
    ADD_FAILURE() << "the proxy did not start listening\nstdout:\n"
                  << process->out() << "\nstderr:\n"
                  << process->err();
    return nullptr;
  }
  return process;
}

}  // namespace quorvane::e2e
