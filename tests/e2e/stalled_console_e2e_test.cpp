// The built proxy with a standard output that nobody reads, as behind a paused pager: it keeps
// serving, tells of the lines it had to drop once the output is read again, and a start-up that
// fails still writes its queued lines before it reports the failure and ends. A console that is
// full from the start and never read holds up neither the port nor a failed start-up's end.

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "http_call.hpp"
#include "proxy_process.hpp"
#include "stand_in_peers.hpp"
#include "support/chat_requests.hpp"
#include "support/held_port.hpp"
#include "support/wait.hpp"

namespace quorvane::e2e {
namespace {

using quorvane::testing::chat_body;
using quorvane::testing::kLocalModel;

constexpr std::string_view kServerLine = "Starting QUORVANE proxy server on ";

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

const std::string kCompletion =
    R"({"id":"c1","object":"chat.completion","choices":[{"index":0,"message":{"role":"assistant","content":"ok"},)"
    R"("finish_reason":"stop"}],"usage":{"prompt_tokens":3,"completion_tokens":1}})";

// A pipe for the proxy's standard output, shrunk to one page so that a few lines fill it. The
// test holds the read end and reads only when told to.
class ConsolePipe {
 public:
  ConsolePipe() {
    EXPECT_EQ(::pipe2(ends_, O_CLOEXEC), 0);
    resize(4096);
  }
  ~ConsolePipe() {
    close_write_end();
    if (reader_.joinable()) reader_.join();
    ::close(ends_[0]);
  }

  // Megabytes pass a larger pipe in fewer turns.
  void resize(int bytes) {
    ::fcntl(ends_[1], F_SETPIPE_SZ, bytes);
    capacity_ = ::fcntl(ends_[1], F_GETPIPE_SZ);
  }
  int write_end() const { return ends_[1]; }
  int capacity() const { return capacity_; }
  // Once the proxy holds its own copy: the pipe then ends when the proxy does.
  void close_write_end() {
    if (ends_[1] >= 0) ::close(ends_[1]);
    ends_[1] = -1;
  }
  // Fills the pipe to the brim, so that the proxy's first write blocks.
  std::size_t fill() {
    const int flags = ::fcntl(ends_[1], F_GETFL);
    ::fcntl(ends_[1], F_SETFL, flags | O_NONBLOCK);
    const std::string page(4096, '.');
    std::size_t filled = 0;
    for (ssize_t n; (n = ::write(ends_[1], page.data(), page.size())) > 0;) filled += static_cast<std::size_t>(n);
    ::fcntl(ends_[1], F_SETFL, flags);  // the flag belongs to the open pipe, which the proxy shares
    return filled;
  }
  // Bytes written and not yet read.
  int unread() const {
    int bytes = 0;
    ::ioctl(ends_[0], FIONREAD, &bytes);
    return bytes;
  }

  // From now on a thread reads everything the pipe gets, until it ends.
  void start_reading() {
    reader_ = std::thread([this] {
      std::vector<char> buffer(1 << 20);
      for (ssize_t n; (n = ::read(ends_[0], buffer.data(), buffer.size())) > 0;) {
        std::lock_guard lock(mutex_);
        read_.append(buffer.data(), static_cast<std::size_t>(n));
        changed_.notify_all();
      }
      std::lock_guard lock(mutex_);
      ended_ = true;
      changed_.notify_all();
    });
  }
  // Waits until what was read holds `part` after `from`; the position after it, or npos when the
  // pipe ended or the limit passed first.
  std::size_t wait_for(std::string_view part, std::size_t from = 0, std::chrono::milliseconds limit = kWaitLimit) {
    std::unique_lock lock(mutex_);
    std::size_t found = std::string::npos;
    std::size_t scanned = from;  // megabytes arrive: each wake-up looks only at what is new
    changed_.wait_for(lock, limit, [&] {
      found = read_.find(part, scanned);
      if (read_.size() >= part.size()) scanned = std::max(scanned, read_.size() - part.size() + 1);
      return found != std::string::npos || ended_;
    });
    return found == std::string::npos ? found : found + part.size();
  }
  // Everything read, once the pipe has ended.
  std::string read_to_end() {
    reader_.join();
    std::lock_guard lock(mutex_);
    return read_;
  }
  std::string read_so_far() {
    std::lock_guard lock(mutex_);
    return read_;
  }

 private:
  int ends_[2] = {-1, -1};
  int capacity_ = 0;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string read_;
  bool ended_ = false;
};

class StalledConsole : public ::testing::Test {
 protected:
  void SetUp() override {
    PeerReply whole;
    whole.body = kCompletion;
    local_.set_reply(whole);
    upstream_.set_reply(whole);
    PeerReply stream;
    stream.headers = {{"content-type", "text/event-stream"}};
    stream.chunks = {"data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"ok\"}}]}\n\n", "data: [DONE]\n\n"};
    upstream_.set_stream_reply(stream);
  }
  void start(const std::string& upstream_url) {
    const std::string config = "server:\n  bind: \"127.0.0.1:0\"\n  upstream-url: \"" + upstream_url +
                               "\"\nllm:\n  endpoint: \"" + local_.url("/v1/chat/completions") +
                               "\"\n  timeout-secs: 5\nlogging:\n  level: \"info\"\n";
    proxy_ = start_proxy(config, {.env = {{"NO_COLOR", "1"}}, .stdout_fd = console_.write_end()});
    console_.close_write_end();
    ASSERT_NE(proxy_, nullptr);
  }
  void TearDown() override {
    if (HasFailure() && proxy_) std::fprintf(stderr, "proxy stderr:\n%s\n", proxy_->err().c_str());
  }

  HttpReply chat(const std::string& body, bool bypass, HttpVersion version = HttpVersion::Http1) {
    std::vector<std::pair<std::string, std::string>> headers{{"content-type", "application/json"}};
    if (bypass) headers.emplace_back("x-quorvane-bypass", "true");
    return http_call("POST", proxy_->url("/v1/chat/completions"), body, headers, version);
  }

  ConsolePipe console_;
  StandInPeer local_;
  StandInPeer upstream_;
  std::unique_ptr<ProxyProcess> proxy_;
};

// Every call here has the test client's deadline of 30 seconds: a proxy whose loops wait on the
// console never answers, and the call fails there.
TEST_F(StalledConsole, ServesEveryRequestWhileNobodyReadsItsOutput) {
  ASSERT_NO_FATAL_FAILURE(start(upstream_.url("/v1/")));
  constexpr int kRequests = 1500;
  for (int i = 0; i < kRequests; ++i) {
    const auto version = i % 2 == 0 ? HttpVersion::Http1 : HttpVersion::Http2;
    HttpReply reply;
    switch (i % 5) {
      case 0: reply = http_call("GET", proxy_->url("/health"), {}, {}, version); break;
      case 1: reply = http_call("GET", proxy_->url("/stats"), {}, {}, version); break;
      case 2: reply = chat(chat_body(kLocalModel, false), false, version); break;
      case 3: reply = chat(chat_body("gpt-4o", false), true, version); break;
      case 4: reply = chat(chat_body("gpt-4o", true), true, version); break;
    }
    ASSERT_EQ(reply.status, 200) << "request " << i << ": " << reply.error;
  }
  // The output did stall: the pipe is as full as it gets.
  EXPECT_GT(console_.unread(), console_.capacity() / 2);
  const auto health = http_call("GET", proxy_->url("/health"));
  EXPECT_EQ(health.status, 200) << health.error;
  EXPECT_TRUE(proxy_->running());
}

// Lines that cannot be queued are dropped, and once the output is read again one line says how
// many; then logging goes on as before.
TEST_F(StalledConsole, DroppedLinesAreReportedOnceTheOutputIsReadAgain) {
  // An upstream that refuses at once: the requests need not travel further than the log.
  console_.resize(1 << 20);
  ASSERT_NO_FATAL_FAILURE(start("http://127.0.0.1:" + std::to_string(free_port()) + "/v1/"));
  // The queue holds far more lines than these requests log, but not this many bytes: each line
  // naming the model carries its whole name, and a DEL is written escaped, six bytes for one.
  const std::string long_model(128 * 1024, '\x7f');
  for (int i = 0; i < 100; ++i) {
    const auto reply = chat(chat_body(long_model, false), true);
    ASSERT_EQ(reply.status, 502) << "request " << i << ": " << reply.error;
  }
  console_.start_reading();
  const auto report_end = console_.wait_for(" log lines dropped\n");
  ASSERT_NE(report_end, std::string::npos) << "no report of dropped lines";
  const std::string so_far = console_.read_so_far();
  const auto report_start = so_far.rfind('\n', report_end - 2) + 1;
  const std::string report = so_far.substr(report_start, report_end - report_start);
  const std::regex layout(
      R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  WARN ThreadId\(\d+\) quorvane::log: [1-9]\d* log lines dropped\n)");
  EXPECT_TRUE(std::regex_match(report, layout)) << report;

  // Lines logged from now on are written again, after the report.
  ASSERT_EQ(chat(chat_body("after-the-gap", false), true).status, 502);
  EXPECT_NE(console_.wait_for("Chat completion request: model=after-the-gap,", report_end), std::string::npos);
}

// Start-up waits for its lines to be written before it binds, but only for a while: a console full
// before the first line and never read leaves them to the queue, and the port opens.
TEST_F(StalledConsole, OpensItsPortThoughItsOutputIsFullFromTheStartAndNeverRead) {
  const std::size_t filler = console_.fill();
  ASSERT_NO_FATAL_FAILURE(start(upstream_.url("/v1/")));
  const auto health = http_call("GET", proxy_->url("/health"));
  EXPECT_EQ(health.status, 200) << health.error;
  EXPECT_EQ(console_.unread(), static_cast<int>(filler)) << "the console took lines: it was not stalled";
}

using quorvane::testing::HeldPort;

// Whether a thread of another process sleeps as a waiting condition variable does. A futex wake (a
// notify) or a contended mutex's wait does not count: they are passing moments.
bool waits_on_a_futex(pid_t pid, pid_t thread) {
  std::istringstream call(
      read_text(std::filesystem::path("/proc") / std::to_string(pid) / "task" / std::to_string(thread) / "syscall"));
  long number = -1;
  std::string address;
  std::string operation;
  if (!(call >> number >> address >> operation) || number != SYS_futex) return false;
  const auto flags = std::stoul(operation, nullptr, 16);
  return (flags & FUTEX_CMD_MASK) == FUTEX_WAIT_BITSET && (flags & FUTEX_PRIVATE_FLAG) != 0;
}

// Start-ups that fail with lines still queued for the console: when building the server (a bind
// address that is no socket address) and when binding (an address in use).
struct FailedStartUp {
  std::string bind;
  std::string last_line;  // the last line logged before the failure
  std::string error;      // on standard error
};

std::vector<FailedStartUp> failed_start_ups(const HeldPort& held) {
  const std::string in_use = "127.0.0.1:" + std::to_string(held.port());
  return {
      {"localhost:8080", R"(Configuration loaded from: "c.yaml")",
       "Error: Config(Validation(\"Invalid bind address: invalid socket address syntax\"))\n"},
      {in_use, std::string(kServerLine) + in_use,
       "Error: Io(Os { code: 98, kind: AddrInUse, message: \"Address already in use\" })\n"},
  };
}

// Starts the proxy on `console`, which the proxy then holds alone, with a log file "p.log" that
// nobody holds up.
std::unique_ptr<ProxyProcess> start_failing(ConsolePipe& console, const FailedStartUp& start_up) {
  auto proxy = std::make_unique<ProxyProcess>(
      ProcessOptions{.args = {"-c", "c.yaml"},
                     .files = {{"c.yaml", "server:\n  bind: \"" + start_up.bind + "\"\nlogging:\n  file: \"p.log\"\n"}},
                     .env = {{"NO_COLOR", "1"}},
                     .stdout_fd = console.write_end()});
  console.close_write_end();
  return proxy;
}

// A start-up that fails with its console full from the start: the console outlives the proxy.
struct StalledStartUp {
  explicit StalledStartUp(const FailedStartUp& start_up) : filler(console.fill()), proxy(start_failing(console, start_up)) {}
  ConsolePipe console;
  const std::size_t filler;
  const std::unique_ptr<ProxyProcess> proxy;
};

// Runs `check` on each failing start-up of the table, its console full from the start.
void for_each_stalled_start_up(const std::function<void(const FailedStartUp&, StalledStartUp&)>& check) {
  HeldPort held;
  for (const auto& c : failed_start_ups(held)) {
    SCOPED_TRACE(c.bind);
    StalledStartUp run(c);
    check(c, run);
  }
}

// The proxy's console is full from the start, so its lines wait in the queue while start-up runs
// on and fails. The process must not end, nor print its error, before they are written. It waits
// for them only a second or two; the test reads the console as soon as it sees the wait.
TEST(StalledConsoleStartUp, FailedStartUpWritesTheQueuedLinesBeforeTheError) {
  for_each_stalled_start_up([](const FailedStartUp& c, StalledStartUp& run) {
    auto& [console, filler, proxy] = run;

    // Start-up has logged its last line (the log file, which nobody holds up, has it) and its main
    // thread waits, or the process has ended.
    const auto waits_after_the_last_line = [&] {
      for (const auto& entry : std::filesystem::directory_iterator(proxy->working_dir()))
        if (entry.path().filename().string().starts_with("p.log.") && contains(read_text(entry.path()), c.last_line))
          return waits_on_a_futex(proxy->pid(), proxy->pid());
      return false;
    };
    ASSERT_TRUE(quorvane::testing::eventually([&] { return !proxy->running() || waits_after_the_last_line(); },
                                              kWaitLimit));
    ASSERT_TRUE(proxy->running()) << "the proxy ended before its console was read:\n" << proxy->err();
    EXPECT_EQ(proxy->err(), "") << "the error came before the queued lines";

    console.start_reading();
    const std::string out = console.read_to_end();
    EXPECT_EQ(proxy->wait_exit(), 1);
    ASSERT_GE(out.size(), filler);
    const std::string lines = out.substr(filler);
    EXPECT_TRUE(contains(lines, "Starting QUORVANE v0.1.0")) << lines;
    EXPECT_TRUE(contains(lines, c.last_line)) << lines;
    EXPECT_EQ(proxy->err(), c.error);
  });
}

// The same start-ups with a console that is never read: the wait for it ends, and the process with
// it, with its error and status 1. Waiting for the end up to kWaitLimit checks that it comes, not
// how soon.
TEST(StalledConsoleStartUp, FailedStartUpEndsThoughItsOutputIsNeverRead) {
  for_each_stalled_start_up([](const FailedStartUp& c, StalledStartUp& run) {
    auto& [console, filler, proxy] = run;
    EXPECT_EQ(proxy->wait_exit(kWaitLimit), 1) << "the process waits on its console";
    EXPECT_EQ(proxy->err(), c.error);
    EXPECT_EQ(console.unread(), static_cast<int>(filler)) << "the console took lines: it was not stalled";
  });
}

}  // namespace
}  // namespace quorvane::e2e
