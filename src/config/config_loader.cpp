/*
 * Finds a configuration file, reads it and turns it into a validated Config. load tries candidate
 * paths in order and hands the first that exists to from_file. from_file reads at most one byte
 * past the text limit, checks the size and the UTF-8, and passes the text to from_yaml_text for
 * reading and validation. Each stage stops at its first failure and maps it to a ConfigError kind.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "config/config.hpp"
#include "config/config_reader.hpp"
#include "config/config_validation.hpp"
#include "platform/log/log.hpp"
#include "platform/text/utf8.hpp"
#include "platform/userdirs.hpp"

namespace quorvane {
namespace {

constexpr std::string_view kTarget = "quorvane::config";
constexpr const char* kDefaultCandidate = "config/default.yaml";

// A metadata query that follows links succeeds; a directory exists too.
bool metadata_exists(const std::filesystem::path& path) {
  // stat follows symbolic links, so a dangling link counts as missing. Any failure, not only a
  // missing entry, reads as absent.
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

class FileDescriptor {
 public:
  // Owns the descriptor from open and closes it on every return path of read_file_prefix. A failed
  // open stores -1, which is never closed.
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// At most `max_bytes` of the file: a caller that asks for one byte past its limit learns that the
// file is too long without reading an endless one (a FIFO, /dev/zero) to its end.
std::expected<std::string, IoError> read_file_prefix(const std::filesystem::path& path, std::size_t max_bytes) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  // errno is read right away, before any other call can overwrite it.
  if (file.get() < 0) return std::unexpected(IoError::from_os(errno));
  std::string content;
  struct stat info {};
  if (::fstat(file.get(), &info) == 0 && info.st_size > 0)
    content.reserve(std::min(static_cast<std::size_t>(info.st_size), max_bytes));
  char buffer[65536];
  while (content.size() < max_bytes) {
    // Each read asks for no more than the remaining budget, so content never grows past max_bytes.
    // With a limit of L+1, a file of any length yields at most L+1 bytes.
    ssize_t n = ::read(file.get(), buffer, std::min(sizeof buffer, max_bytes - content.size()));
    if (n < 0) {
      // A read interrupted by a signal is retried instead of failing the load.
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_os(errno));
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  return content;
}

}  // namespace

std::expected<Config, ConfigError> Config::load(std::string_view path) {
  const std::filesystem::path given{std::string(path)};
  // The given path wins whenever it exists, even when it is a directory; such a path then fails in
  // from_file as FileRead.
  if (metadata_exists(given)) return from_file(given);

  if (metadata_exists(kDefaultCandidate)) {
    log::info(kTarget, "Using default configuration from: {}", kDefaultCandidate);
    return from_file(kDefaultCandidate);
  }

  if (auto folder = platform::user_config_dir()) {
    const auto candidate = *folder / "config.yaml";
    if (metadata_exists(candidate)) {
      log::info(kTarget, "Using user configuration from: {}", candidate.string());
      return from_file(candidate);
    }
  }

  // The message names only the given path, not the two fallback paths that were also tried.
  return std::unexpected(ConfigError::not_found(
      "Configuration file not found: " + std::string(path) + ". Create one from config/default.yaml"));
}

std::expected<Config, ConfigError> Config::from_file(const std::filesystem::path& path) {
  const yaml::Limits limits;
  // Asking for one byte past the limit tells a text of exactly the limit apart from a longer one.
  auto text = read_file_prefix(path, limits.max_text_bytes + 1);
  if (!text) return std::unexpected(ConfigError::file_read(std::move(text.error())));
  // Before the UTF-8 check, which a prefix cut inside a character would fail.
  if (text->size() > limits.max_text_bytes) return std::unexpected(ConfigError::parse(text_over_limit(limits)));
  // Text that is not valid UTF-8 is reported as FileRead, not as Parse.
  if (!text::is_valid_utf8(*text)) return std::unexpected(ConfigError::file_read(IoError::invalid_utf8()));
  return from_yaml_text(*text);
}

std::expected<Config, ConfigError> Config::from_yaml_text(std::string_view text) {
  auto config = read_config(text);
  if (!config) return std::unexpected(ConfigError::parse(std::move(config.error())));
  // Validation runs only on a fully read config, and its ConfigError passes through unchanged.
  if (auto valid = validate_config(*config); !valid) return std::unexpected(std::move(valid.error()));
  return std::move(*config);
}

}  // namespace quorvane
