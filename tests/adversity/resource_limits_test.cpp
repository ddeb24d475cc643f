// The proxy under lowered resource limits: short of descriptors it keeps serving and resumes
// accepting once they are free; short of memory at start-up, or handed an endless configuration
// file, it ends with an error report and status 1, never with a signal; short of memory while
// large bodies arrive, it fails requests, not the process.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "http_call.hpp"
#include "platform/http/limits.hpp"
#include "proxy_process.hpp"
#include "stand_in_peers.hpp"
#include "support/process_figures.hpp"
#include "support/wait.hpp"

namespace quorvane::e2e {
namespace {

using quorvane::testing::eventually;
using quorvane::testing::open_descriptors;

// A client socket connected to the proxy (the connect succeeds from the backlog even when the
// proxy cannot accept); -1 when it could not be made.
int connect_to(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// --- Descriptors ---------------------------------------------------------------------------

struct FloodCase {
  const char* name;
  std::string_view opening;  // what each client sends first
};

class DescriptorShortage : public ::testing::TestWithParam<FloodCase> {};

// Far more connections than the limit leaves room for, spread over every loop in turn: those the
// proxy cannot take wait in the backlog, it logs the failed accepts, and once the clients leave
// it serves again with its descriptors back at idle.
TEST_P(DescriptorShortage, ProcessSurvivesAndAcceptingResumes) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers' runtime opens files of its own to tell an object's type and to report, so
  // with the descriptors used up it reports faults that are not there.
  GTEST_SKIP() << "the sanitizer runtime needs descriptors of its own";
#endif
  std::size_t idle = 0;
  {
    auto probe = start_proxy(kLoopbackServer);
    ASSERT_TRUE(probe);
    idle = open_descriptors(probe->pid());
  }
  constexpr std::size_t kHeadroom = 8;
  ProcessOptions options;
  options.limits = {{RLIMIT_NOFILE, static_cast<rlim_t>(idle + kHeadroom)}};
  auto proxy = start_proxy(kLoopbackServer, options);
  ASSERT_TRUE(proxy);

  std::vector<int> clients;
  for (int i = 0; i < 64; ++i) {
    const int fd = connect_to(proxy->port());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::send(fd, GetParam().opening.data(), GetParam().opening.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(GetParam().opening.size()));
    clients.push_back(fd);
  }
  ASSERT_TRUE(proxy->wait_for_out("accept error: Too many open files (os error 24)")) << proxy->out();
  ASSERT_TRUE(proxy->running());
  for (const int fd : clients) ::close(fd);

  const auto reply = http_call("GET", proxy->url("/health"));
  EXPECT_EQ(reply.status, 200) << reply.error;
  EXPECT_TRUE(proxy->running()) << proxy->err();
  EXPECT_EQ(proxy->err(), "");
  // The proxy sees the clients' closes in its own time; their descriptors go as it does.
  eventually([&] { return open_descriptors(proxy->pid()) <= idle + 2; }, kWaitLimit);
  EXPECT_LE(open_descriptors(proxy->pid()), idle + 2);
}

INSTANTIATE_TEST_SUITE_P(
    BothProtocols, DescriptorShortage,
    ::testing::Values(FloodCase{"Http1", "GET /health HTTP/1.1\r\nHost: proxy\r\n\r\n"},
                      FloodCase{"Http2", "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Memory at start-up --------------------------------------------------------------------

// The ways the start-up reports a failure; any of them, with status 1, is a clean end. It is the
// last line: a library's own constructor may complain first when memory is that short.
[[maybe_unused]] bool is_start_up_failure_report(const std::string& err) {
  std::string_view last(err);
  while (last.ends_with('\n')) last.remove_suffix(1);
  if (const auto line_start = last.rfind('\n'); line_start != std::string_view::npos) last.remove_prefix(line_start + 1);
  return last.starts_with("Error: ") || last.starts_with("Failed building the Runtime: ") ||
         last.starts_with("Failed to clone pipeline: ") ||
         last.starts_with("initializing rolling file appender failed: ");
}

// Address-space limits from where the program can just be loaded up to where it serves: each
// start-up step meets its shortage somewhere in this range, whatever the number of processors.
TEST(MemoryShortageAtStartUp, EndsWithAnErrorReportAndStatusOne) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer reserves more address space than any limit here";
#else
  const std::string configurations[] = {std::string(kLoopbackServer),
                                        std::string(kLoopbackServer) + "logging:\n  file: \"proxy.log\"\n"};
  for (const auto& configuration : configurations) {
    for (rlim_t mebibytes = 44; mebibytes <= 320; mebibytes += 12) {
      SCOPED_TRACE("address space " + std::to_string(mebibytes) + " MiB, configuration:\n" + configuration);
      ProcessOptions options;
      options.files["quorvane-test.yaml"] = configuration;
      options.args = {"-c", "quorvane-test.yaml"};
      options.limits = {{RLIMIT_AS, mebibytes << 20}};
      ProxyProcess proxy(options);
      if (proxy.wait_listening()) break;  // enough memory to serve, and so with any larger limit
      const auto status = proxy.wait_exit();
      ASSERT_TRUE(status);
      const std::string err = proxy.err();
      // Too little for the dynamic loader, which fails either mapping a library or allocating its
      // own tables before anything of the program runs.
      if (*status == 127 && (err.find("error while loading shared libraries") != std::string::npos ||
                             err.starts_with("Fatal glibc error: ")))
        continue;
      EXPECT_EQ(*status, 1) << err;
      EXPECT_TRUE(is_start_up_failure_report(err)) << err;
      EXPECT_EQ(err.find("terminate"), std::string::npos) << err;
    }
  }
#endif
}

// --- Memory while serving ------------------------------------------------------------------

// Bodies at their limit, sixteen at once, with the address space one step of 12 MiB above the
// smallest limit the proxy listens with: each request is answered or its connection closed, the
// process lives on, and once they are done it serves again.
TEST(MemoryShortageWhileServing, LargeBodiesAtOnceNeverEndTheProcess) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer reserves more address space than any limit here";
#else
  StandInPeer upstream;
  const std::string configuration = "server:\n  bind: \"127.0.0.1:0\"\n  upstream-url: \"" + upstream.url("/v1") + "\"\n";
  auto start_with = [&configuration](rlim_t mebibytes) {
    ProcessOptions options;
    options.files["quorvane-test.yaml"] = configuration;
    options.args = {"-c", "quorvane-test.yaml"};
    options.limits = {{RLIMIT_AS, mebibytes << 20}};
    auto started = std::make_unique<ProxyProcess>(options);
    if (!started->wait_listening()) started.reset();
    return started;
  };
  std::unique_ptr<ProxyProcess> proxy;
  for (rlim_t mebibytes = 44; mebibytes <= 320 && !proxy; mebibytes += 12) {
    if (start_with(mebibytes)) proxy = start_with(mebibytes + 12);
  }
  ASSERT_TRUE(proxy);
  const std::string text(http::limits::kJsonBodyLimit - 64, 'a');
  const std::string large = R"({"model":"gpt-x","messages":[{"role":"user","content":")" + text + R"("}]})";
  ASSERT_LE(large.size(), http::limits::kJsonBodyLimit);
  const std::vector<std::pair<std::string, std::string>> headers = {{"content-type", "application/json"},
                                                                    {"x-quorvane-bypass", "true"}};
  std::vector<long> statuses(16);
  {
    std::vector<std::thread> clients;
    for (auto& status : statuses)
      clients.emplace_back([&] { status = http_call("POST", proxy->url("/v1/chat/completions"), large, headers).status; });
    for (auto& client : clients) client.join();
  }
  for (const long status : statuses) EXPECT_TRUE(status == 0 || status == 200 || status >= 500) << status;
  ASSERT_TRUE(proxy->running()) << proxy->err();
  EXPECT_EQ(http_call("POST", proxy->url("/v1/chat/completions"), R"({"model":"gpt-x","messages":[]})", headers).status, 200)
      << proxy->err();
  EXPECT_EQ(proxy->err().find("terminate"), std::string::npos) << proxy->err();
#endif
}

// --- Endless configuration files -----------------------------------------------------------

constexpr std::string_view kTooLargeReport =
    "Error: Parse(Error(\"YAML budget exceeded: the text is more than the limit of 4194304 bytes\"))\n";

std::optional<int> run_with_config(const std::filesystem::path& config, std::string& err) {
  ProcessOptions options;
  options.args = {"-c", config.string()};
  ProxyProcess proxy(options);
  auto status = proxy.wait_exit();
  err = proxy.err();
  return status;
}

TEST(EndlessConfigurationFile, DevZeroIsCutAtTheLimit) {
  std::string err;
  EXPECT_EQ(run_with_config("/dev/zero", err), 1);
  EXPECT_EQ(err, kTooLargeReport);
}

TEST(EndlessConfigurationFile, FifoThatNeverEndsIsCutAtTheLimit) {
  std::signal(SIGPIPE, SIG_IGN);  // the writer learns of the reader's end from EPIPE
  TempDir dir;
  const auto fifo = dir.path() / "endless.yaml";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&fifo] {
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    const std::string chunk(65536, '#');
    while (::write(fd, chunk.data(), chunk.size()) > 0) {
    }
    ::close(fd);
  });
  std::string err;
  EXPECT_EQ(run_with_config(fifo, err), 1);
  EXPECT_EQ(err, kTooLargeReport);
  // Should the proxy never have opened it, the writer is still waiting for a reader.
  if (const int unblock = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); unblock >= 0) ::close(unblock);
  writer.join();
}

TEST(EndlessConfigurationFile, RegularFileOneByteOverTheLimit) {
  TempDir dir;
  const auto path = dir.write("large.yaml", std::string(4194305, '#'));
  std::string err;
  EXPECT_EQ(run_with_config(path, err), 1);
  EXPECT_EQ(err, kTooLargeReport);
}

}  // namespace
}  // namespace quorvane::e2e
