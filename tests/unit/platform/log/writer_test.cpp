#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <sstream>

#include "platform/log/console_writer.hpp"
#include "platform/log/facility_dispatcher.hpp"
#include "platform/log/file_writer.hpp"
#include "platform/log/line_format.hpp"
#include "platform/log/queued_writer.hpp"
#include "platform/log/setup.hpp"
#include "support/wait.hpp"

using namespace quorvane;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// A flush that waits as long as the writer takes: these outputs drain.
constexpr auto kUnbounded = std::chrono::steady_clock::time_point::max();

// 2025-01-31T23:59:59.5Z and the next day.
const auto jan31 = std::chrono::sys_days{std::chrono::year{2025} / 1 / 31} + 23h + 59min + 59s + 500ms;
const auto feb01 = jan31 + 1s;

struct TempDir {
  fs::path path;
  TempDir() {
    static std::atomic<int> counter{0};
    path = fs::temp_directory_path() / ("quorvane-log-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~TempDir() { fs::remove_all(path); }
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Pipe {
  int fds[2];
  Pipe() { EXPECT_EQ(::pipe2(fds, O_NONBLOCK), 0); }
  ~Pipe() { ::close(fds[0]); ::close(fds[1]); }
  std::string drain() {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    return out;
  }
};

std::string strip_escapes(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\x1b') {
      i = text.find('m', i);
      continue;
    }
    out += text[i];
  }
  return out;
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  EXPECT_EQ(start, text.size()) << "unfinished last line";
  return lines;
}

// The line without its leading UTC time stamp, or "" when the stamp is malformed.
std::string after_time(const std::string& line) {
  if (line.size() < 28 || line[4] != '-' || line[10] != 'T' || line[19] != '.' || line[26] != 'Z' || line[27] != ' ')
    return "";
  return line.substr(27);
}

// Replaces the digits of "ThreadId(..)" with "N" and returns them.
std::string take_thread_id(std::string& text) {
  const auto open = text.find("ThreadId(");
  if (open == std::string::npos) return "";
  const auto close = text.find(')', open);
  auto id = text.substr(open + 9, close - open - 9);
  text.replace(open + 9, close - open - 9, "N");
  return id;
}

struct ScopedEnv {
  const char* name;
  std::optional<std::string> saved;
  ScopedEnv(const char* n, const char* value) : name(n) {
    if (const char* old = std::getenv(n)) saved = old;
    if (value) ::setenv(n, value, 1); else ::unsetenv(n);
  }
  ~ScopedEnv() {
    if (saved) ::setenv(name, saved->c_str(), 1); else ::unsetenv(name);
  }
};

}  // namespace

TEST(LogLine, CarriesTimeLevelThreadTargetAndMessage) {
  const log::LineFields fields{jan31, log::Level::Warn, 7u, "quorvane::server", "listener ready"};
  EXPECT_EQ(log::format_line(fields, false),
            "2025-01-31T23:59:59.500000Z  WARN ThreadId(07) quorvane::server: listener ready\n");
  auto file_fields = fields;
  file_fields.thread_id.reset();
  EXPECT_EQ(log::format_line(file_fields, false), "2025-01-31T23:59:59.500000Z  WARN quorvane::server: listener ready\n");

  const auto coloured = log::format_line(fields, true);
  EXPECT_NE(coloured.find("\x1b[33m WARN\x1b[0m"), std::string::npos);
  // Stripped of its escapes the coloured line is the plain one.
  EXPECT_EQ(strip_escapes(coloured), log::format_line(fields, false));
}

// A client's or a peer's text in a field can neither end the line nor steer the terminal: control
// characters are escaped, everything else is written as it is.
TEST(LogLine, ControlCharactersInFieldsAreEscaped) {
  const struct {
    std::string_view text;
    std::string_view written;
  } cases[] = {
      {"model\n2025-01-31T00:00:00.000000Z  INFO quorvane: forged", "model\\n2025-01-31T00:00:00.000000Z  INFO quorvane: forged"},
      {"a\rb\r\n", "a\\rb\\r\\n"},
      {"\x1b[2Jx\x1b]0;t\x07", "\\u{1b}[2Jx\\u{1b}]0;t\\u{7}"},
      {std::string_view("n\0ul", 4), "n\\0ul"},
      {"del\x7f \x01\x1f", "del\\u{7f} \\u{1}\\u{1f}"},
      {"c1 \u0085 \u009b \u0080", "c1 \\u{85} \\u{9b} \\u{80}"},
      // Unchanged: tab, quotes, backslashes, letters of any script, other non-ASCII, ill-formed bytes.
      {"tab\there \"q\" \\n", "tab\there \"q\" \\n"},
      {"\u00e9\u0416\u00a0\u00a9\u2028\U0001F600", "\u00e9\u0416\u00a0\u00a9\u2028\U0001F600"},
      {"\xc2 \xc2\xa0 \xff\xc2", "\xc2 \xc2\xa0 \xff\xc2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    for (const bool colour : {false, true}) {
      const auto line = log::format_line({jan31, log::Level::Info, 3u, c.text, c.text}, colour);
      const auto plain = strip_escapes(line);
      EXPECT_EQ(plain, "2025-01-31T23:59:59.500000Z  INFO ThreadId(03) " + std::string(c.written) + ": " +
                           std::string(c.written) + "\n");
      // The only raw escapes are the writer's own colour codes.
      EXPECT_EQ(line.find('\x1b') != std::string::npos, colour);
      if (colour) {
        EXPECT_NE(line.find("\x1b[32m INFO\x1b[0m"), std::string::npos);
      }
    }
  }
}

TEST(LogLine, ColourFollowsNoColor) {
  const struct {
    const char* value;
    bool colour;
  } cases[] = {{nullptr, true}, {"", true}, {"1", false}, {"yes please", false}, {"\xff\xfe", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    ScopedEnv env("NO_COLOR", c.value);
    EXPECT_EQ(log::colour_from_environment(), c.colour);
  }
}

TEST(LogConsole, WritesWholeLinesWithThreadIds) {
  Pipe pipe;
  log::ConsoleWriter writer(pipe.fds[1], false);
  writer.write(jan31, log::Level::Info, "quorvane", "one");
  std::thread([&] { writer.write(jan31, log::Level::Error, "quorvane::llm", "two"); }).join();
  writer.flush(kUnbounded);
  const auto lines = split_lines(pipe.drain());
  ASSERT_EQ(lines.size(), 2u);
  auto first = after_time(lines[0]);
  auto second = after_time(lines[1]);
  const auto first_id = take_thread_id(first);
  const auto second_id = take_thread_id(second);
  EXPECT_EQ(first, "  INFO ThreadId(N) quorvane: one");
  EXPECT_EQ(second, " ERROR ThreadId(N) quorvane::llm: two");
  EXPECT_NE(first_id, second_id);
}

namespace {

// An output that holds the writer in every write while it is stalled, as a reader that stopped
// reading would, and keeps what was written.
class StallableOutput {
 public:
  log::QueuedWriter::Output output() {
    return [this](std::string_view bytes) {
      std::unique_lock lock(mutex_);
      ++writes_;
      changed_.notify_all();
      changed_.wait(lock, [&] { return !stalled_; });
      written_ += bytes;
    };
  }
  void stall() { set_stalled(true); }
  void release() { set_stalled(false); }
  // Waits until the writer has entered `count` writes in all.
  void wait_writes(int count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return writes_ >= count; });
  }
  std::string written() {
    std::lock_guard lock(mutex_);
    return written_;
  }

 private:
  void set_stalled(bool stalled) {
    std::lock_guard lock(mutex_);
    stalled_ = stalled;
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stalled_ = false;
  int writes_ = 0;
  std::string written_;
};

}  // namespace

// While the output is stalled the queue fills up to either of its limits and further lines are
// dropped; the report follows the lines that were queued before the drops, and comes once.
TEST(LogQueue, FullQueueDropsAndCountsThenReportsOnceAfterTheLinesBeforeTheGap) {
  const struct {
    const char* name;
    log::QueueLimits limits;
    int accepted;  // of ten lines "1\n" .. "10\n" pushed while stalled
  } cases[] = {
      {"lines", {.lines = 3, .bytes = 1000}, 3},
      {"bytes", {.lines = 1000, .bytes = 7}, 3},  // "1\n2\n3\n" is 6 bytes, "4\n" does not fit
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StallableOutput out;
    log::QueuedWriter writer(out.output(), {.colour = false, .thread_id = false}, c.limits);
    out.stall();
    ASSERT_TRUE(writer.push("0\n"));
    out.wait_writes(1);  // the writer holds "0" and waits on the output
    int accepted = 0;
    for (int i = 1; i <= 10; ++i) accepted += writer.push(std::to_string(i) + "\n");
    EXPECT_EQ(accepted, c.accepted);
    out.release();
    writer.flush(kUnbounded);
    ASSERT_TRUE(writer.push("after\n"));
    writer.flush(kUnbounded);
    const auto lines = split_lines(out.written());
    ASSERT_EQ(lines.size(), 6u) << out.written();
    EXPECT_EQ(std::vector(lines.begin(), lines.begin() + 4), (std::vector<std::string>{"0", "1", "2", "3"}));
    EXPECT_EQ(after_time(lines[4]), "  WARN quorvane::log: 7 log lines dropped");
    EXPECT_EQ(lines[5], "after");
  }
}

// A flush gives up at its deadline while the output holds the writer: the lines stay queued, none
// is dropped, and they are written once the output takes them again.
TEST(LogQueue, FlushGivesUpAtItsDeadlineWhileTheOutputIsStalled) {
  StallableOutput out;
  log::QueuedWriter writer(out.output(), {.colour = false, .thread_id = false}, {});
  out.stall();
  ASSERT_TRUE(writer.push("held\n"));
  out.wait_writes(1);  // the writer holds "held" and waits on the output
  ASSERT_TRUE(writer.push("queued\n"));
  EXPECT_FALSE(writer.flush(std::chrono::steady_clock::now() + 50ms));
  out.release();
  EXPECT_TRUE(writer.flush(kUnbounded));
  EXPECT_EQ(out.written(), "held\nqueued\n");
}

// A line longer than the whole byte limit is dropped even into an empty queue, and its report is
// written without waiting for another line.
TEST(LogQueue, LineLongerThanTheLimitIsDroppedAndReported) {
  StallableOutput out;
  log::QueuedWriter writer(out.output(), {.colour = false, .thread_id = false}, {.lines = 10, .bytes = 8});
  EXPECT_FALSE(writer.push(std::string(9, 'x') + "\n"));
  out.wait_writes(1);
  writer.flush(kUnbounded);
  const auto lines = split_lines(out.written());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(after_time(lines[0]), "  WARN quorvane::log: 1 log lines dropped");
}

// A pipe that nobody reads: every write returns at once, whatever the caller logs; once the pipe is
// read again every line logged has arrived in order or is counted in a report, written in the
// console's style (colour as set, the writer thread's id).
TEST(LogConsole, UnreadPipeCostsLinesNeverTheCaller) {
  for (const bool colour : {false, true}) {
    SCOPED_TRACE(colour ? "colour" : "plain");
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);  // blocking, as standard output is
    constexpr int kLines = 2000;
    std::string drained;
    {
      log::ConsoleWriter writer(ends[1], colour, {.lines = 16, .bytes = 1 << 20});
      const std::string padding(200, 'p');
      // Far more than the pipe holds: the writer thread blocks in write, the callers do not.
      for (int i = 0; i < kLines; ++i) writer.write(jan31, log::Level::Info, "quorvane", std::to_string(i) + padding);
      std::thread reader([&] {
        char buffer[65536];
        ssize_t n;
        while ((n = ::read(ends[0], buffer, sizeof buffer)) > 0) drained.append(buffer, static_cast<std::size_t>(n));
      });
      writer.flush(kUnbounded);
      ::close(ends[1]);
      reader.join();
    }
    ::close(ends[0]);
    constexpr std::string_view kReport = "  WARN ThreadId(N) quorvane::log: ";
    constexpr std::string_view kLogged = "  INFO ThreadId(N) quorvane: ";
    int next = -1;  // lines arrive in the order they were logged
    int arrived = 0;
    int reported = 0;  // a writer slower than its callers may also drop before the pipe is full
    for (const auto& line : split_lines(strip_escapes(drained))) {
      auto rest = after_time(line);
      take_thread_id(rest);
      if (rest.starts_with(kReport)) {
        EXPECT_TRUE(rest.ends_with(" log lines dropped")) << rest;
        reported += std::stoi(rest.substr(kReport.size()));
        continue;
      }
      ASSERT_TRUE(rest.starts_with(kLogged)) << rest;
      const int number = std::stoi(rest.substr(kLogged.size()));
      EXPECT_GT(number, next);
      next = number;
      ++arrived;
    }
    EXPECT_GT(reported, 0) << "the pipe holds far fewer than " << kLines << " lines";
    EXPECT_EQ(arrived + reported, kLines);
    EXPECT_EQ(drained.find("\x1b[33m WARN\x1b[0m") != std::string::npos, colour);
  }
}

TEST(LogFile, NamesFileByUtcDateCreatesFoldersAndAppends) {
  TempDir dir;
  log::FileWriter::Options options;
  options.clock = [] { return jan31; };
  {
    auto writer = log::FileWriter::open(dir.path, "logs/proxy.log", options);
    ASSERT_TRUE(writer) << writer.error();
    (*writer)->push("first\n");
  }
  {
    auto writer = log::FileWriter::open(dir.path, "logs/proxy.log", options);
    ASSERT_TRUE(writer);
    (*writer)->push("second\n");
  }
  EXPECT_EQ(read_file(dir.path / "logs" / "proxy.log.2025-01-31"), "first\nsecond\n");

  auto dated_only = log::FileWriter::open(dir.path, "", options);
  ASSERT_TRUE(dated_only);
  EXPECT_TRUE(fs::exists(dir.path / "2025-01-31"));

  fs::create_directories(dir.path / "taken.log.2025-01-31");
  auto blocked = log::FileWriter::open(dir.path, "taken.log", options);
  ASSERT_FALSE(blocked);
  EXPECT_NE(blocked.error().find("taken.log.2025-01-31"), std::string::npos) << blocked.error();
}

TEST(LogFile, MovesToTheNewDatesFileAndStaysPutWhenItCannotBeCreated) {
  TempDir dir;
  Pipe errors;
  std::atomic<int> day{0};
  log::FileWriter::Options options;
  options.clock = [&] { return day.load() == 0 ? jan31 : day.load() == 1 ? feb01 : feb01 + 24h; };
  options.error_fd = errors.fds[1];
  // The third day's name is taken by a folder, so the writer cannot open it.
  fs::create_directories(dir.path / "p.log.2025-02-02");
  auto writer = log::FileWriter::open(dir.path, "p.log", options);
  ASSERT_TRUE(writer);
  (*writer)->push("a\n");
  (*writer)->flush(kUnbounded);
  day = 1;
  (*writer)->push("b\n");
  (*writer)->flush(kUnbounded);
  day = 2;
  (*writer)->push("c\n");
  (*writer)->flush(kUnbounded);
  EXPECT_EQ(read_file(dir.path / "p.log.2025-01-31"), "a\n");
  EXPECT_EQ(read_file(dir.path / "p.log.2025-02-01"), "b\nc\n");
  EXPECT_TRUE(errors.drain().starts_with("Couldn't create writer for logs: "));
}

// The file's writer is the console's: a full queue drops lines and reports them in the file, in
// the file's style (no thread id).
TEST(LogFile, FullQueueDropsLinesAndReportsThem) {
  TempDir dir;
  std::promise<void> writer_busy;
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<int> calls{0};
  log::FileWriter::Options options;
  options.queue.lines = 4;
  options.clock = [&] {
    // Call 0 is the open; call 1 is the writer's first batch, held until the queue has overflowed.
    if (calls++ == 1) {
      writer_busy.set_value();
      released.wait();
    }
    return jan31;
  };
  auto writer = log::FileWriter::open(dir.path, "q.log", options);
  ASSERT_TRUE(writer);
  EXPECT_TRUE((*writer)->push("0\n"));
  writer_busy.get_future().wait();
  int accepted = 0;
  for (int i = 1; i <= 10; ++i) accepted += (*writer)->push(std::to_string(i) + "\n");
  EXPECT_EQ(accepted, 4);
  release.set_value();
  (*writer)->flush(kUnbounded);
  const auto lines = split_lines(read_file(dir.path / "q.log.2025-01-31"));
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(std::vector(lines.begin(), lines.begin() + 5), (std::vector<std::string>{"0", "1", "2", "3", "4"}));
  EXPECT_EQ(after_time(lines[5]), "  WARN quorvane::log: 6 log lines dropped");
}

namespace {
int formatted = 0;
struct Counted {};
}  // namespace

template <>
struct fmt::formatter<Counted> : fmt::formatter<std::string_view> {
  auto format(Counted, fmt::format_context& ctx) const {
    ++formatted;
    return fmt::formatter<std::string_view>::format("counted", ctx);
  }
};

TEST(LogFacility, FiltersBeforeFormattingAndFeedsConsoleAndFile) {
  TempDir dir;
  Pipe console;
  log::FileWriter::Options options;
  options.clock = [] { return jan31; };
  auto facility = std::make_shared<log::FacilityDispatcher>(
      log::Filter::parse_or_info("quorvane::server=debug"), std::make_unique<log::ConsoleWriter>(console.fds[1], false),
      std::move(*log::FileWriter::open(dir.path, "f.log", options)), false);
  log::set_dispatcher(facility);
  formatted = 0;
  log::debug("quorvane::server", "shown {}", Counted{});
  log::info("quorvane", "hidden {}", Counted{});
  log::info("quorvane::server", "model={}", "m\n\x1b[31mforged\u0085");
  log::set_dispatcher(nullptr);
  log::info("quorvane::server", "after uninstall {}", Counted{});
  EXPECT_EQ(formatted, 1);
  facility->flush(kUnbounded);
  const auto console_lines = split_lines(console.drain());
  ASSERT_EQ(console_lines.size(), 2u);
  auto console_line = after_time(console_lines[0]);
  take_thread_id(console_line);
  EXPECT_EQ(console_line, " DEBUG ThreadId(N) quorvane::server: shown counted");
  auto forged = after_time(console_lines[1]);
  take_thread_id(forged);
  EXPECT_EQ(forged, R"(  INFO ThreadId(N) quorvane::server: model=m\n\u{1b}[31mforged\u{85})");
  const auto file_lines = split_lines(read_file(dir.path / "f.log.2025-01-31"));
  ASSERT_EQ(file_lines.size(), 2u);
  EXPECT_EQ(after_time(file_lines[0]), " DEBUG quorvane::server: shown counted");
  EXPECT_EQ(after_time(file_lines[1]), R"(  INFO quorvane::server: model=m\n\u{1b}[31mforged\u{85})");
}

// The process's wait for its lines: a console that takes nothing (a full pipe) ends it at its
// deadline, and the file is not held up meanwhile; once the console is read the line reaches it
// too.
TEST(LogFacility, FlushGivesUpOnAStalledConsoleAtItsDeadline) {
  TempDir dir;
  Pipe console;
  const std::string filler(4096, '.');
  while (::write(console.fds[1], filler.data(), filler.size()) > 0) {
  }
  log::FileWriter::Options options;
  options.clock = [] { return jan31; };
  log::FacilityDispatcher facility(log::Filter::parse_or_info("info"),
                                   std::make_unique<log::ConsoleWriter>(console.fds[1], false),
                                   std::move(*log::FileWriter::open(dir.path, "f.log", options)), false);
  facility.dispatch(log::Level::Info, "quorvane", "start-up line");
  EXPECT_FALSE(facility.flush(std::chrono::steady_clock::now() + 50ms));
  EXPECT_TRUE(quorvane::testing::eventually(
      [&] { return read_file(dir.path / "f.log.2025-01-31").ends_with("quorvane: start-up line\n"); }));

  std::string read = console.drain();
  EXPECT_TRUE(facility.flush(kUnbounded));
  read += console.drain();
  const std::string lines = read.substr(std::min(read.size(), read.find_first_not_of('.')));
  EXPECT_TRUE(lines.ends_with("quorvane: start-up line\n")) << lines;
}

TEST(LogFacility, UnopenableFileFailsSetUpWithoutInstalling) {
  log::set_dispatcher(nullptr);
  auto result = log::install_logging("info", std::string("/dev/null/proxy.log"));
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("initializing rolling file appender failed: ")) << result.error();
  EXPECT_EQ(log::dispatcher(), nullptr);
}
