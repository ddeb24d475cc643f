// Throughput of the HTTP client against wrk: both drive the same loopback HTTP/1.1 server with
// 64 concurrent keep-alive connections for a fixed time, taking turns in the same run. The server's
// threads are pinned to one set of cores, wrk and the client (its calls made on as many runtime
// loops as wrk has threads) to another. Prints a markdown table: requests per second and p99 latency of each (medians of the
// runs) and the ratio client / wrk (median of the runs' ratios).
//
//   client_bench [seconds=5] [connections=64] [--repeat N=5] [--server-cores 2,3]
//                [--load-cores 4-7] [--nice N]   (default -10 as root, so that builds sharing
//                                                 the machine do not decide the figures)

#include <boost/asio.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <iostream>
#include <mutex>
#include <optional>
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/http/client/http_client.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/text/ascii.hpp"

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// The same body goes to both drivers: run_client posts it directly and run_wrk writes it into
// wrk's Lua script between single quotes, so it must contain no single quote.
const std::string request_body = R"({"model":"m","messages":[{"role":"user","content":"hi"}]})";
// The complete canned response, written unchanged for every request; Content-Length must equal the
// byte count of the JSON after the blank line, because a reader on a keep-alive connection takes
// exactly that many body bytes before the next reply.
const std::string reply_text =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 44\r\n\r\n"
    R"({"id":"c1","object":"chat.completion","x":1})";

// Returns the value of the Content-Length header in a request head, matching the name without
// regard to ASCII case, or 0 when no header line has it, so a bodiless request is consumed as its
// head alone.
std::size_t content_length(std::string_view head) {
  // Each CRLF found moves pos to the start of the next line, so the request line is never tested,
  // only header lines.
  for (std::size_t pos = 0; (pos = head.find("\r\n", pos)) != std::string_view::npos;) {
    pos += 2;
    constexpr std::string_view name = "content-length:";
    // Stops once fewer bytes remain than the name's length, as at the blank line that ends the
    // head.
    if (head.size() - pos < name.size()) break;
    if (quorvane::text::starts_with_ignoring_ascii_case(head.substr(pos), name))
      return std::stoul(std::string(head.substr(pos + name.size(), 20)));
  }
  return 0;
}

// "2,3" or "4-7" as a set of processors; empty when the text names none.
cpu_set_t parse_cores(const std::string& text, int& count) {
  cpu_set_t set;
  CPU_ZERO(&set);
  count = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    // A missing comma gives npos, clamped to the text's end so the last part runs to the end.
    const std::size_t comma = std::min(text.find(',', pos), text.size());
    const std::string part = text.substr(pos, comma - pos);
    const std::size_t dash = part.find('-');
    // atoi stops at the first non-digit: for "4-7" lo is 4 and hi is 7 from the text after the
    // dash, so processors 4 to 7 are set and count becomes 4; "2" gives lo = hi = 2.
    const int lo = std::atoi(part.c_str());
    const int hi = dash == std::string::npos ? lo : std::atoi(part.c_str() + dash + 1);
    // Processors at or beyond CPU_SETSIZE are neither set nor counted.
    for (int c = lo; c <= hi && c < CPU_SETSIZE; ++c) {
      CPU_SET(c, &set);
      ++count;
    }
    // Steps past the comma; after the last part this moves pos beyond the end and ends the loop.
    pos = comma + 1;
  }
  return set;
}

// Pins the calling thread; threads it starts afterwards inherit the set.
void pin_this_thread(const cpu_set_t& set) {
  // An empty set leaves the thread's affinity unchanged, so core text that names no processor
  // means no pinning.
  if (CPU_COUNT(&set) > 0) sched_setaffinity(0, sizeof set, &set);
}

// A minimal keep-alive server answering every request with the same small JSON body.
class BenchServer {
 public:
  // Port 0 lets the system pick a free loopback port, which url() reads back; the accept loop is
  // queued before any thread calls run().
  BenchServer(int threads, cpu_set_t cores) : acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
    acceptor_.listen(1024);
    asio::co_spawn(io_, accept_loop(), asio::detached);
    for (int i = 0; i < threads; ++i) {
      // Each thread pins itself before running the shared io_context, so every server coroutine
      // runs on the server cores.
      threads_.emplace_back([this, cores] {
        pin_this_thread(cores);
        io_.run();
      });
    }
  }
  // stop() makes every run() return even while the accept loop is still waiting, so the joins can
  // finish.
  ~BenchServer() {
    io_.stop();
    for (auto& t : threads_) t.join();
  }
  int accepted() const { return accepted_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/v1/chat/completions"; }

 private:
  asio::awaitable<void> accept_loop() {
    for (;;) {
      // as_tuple delivers errors as values instead of exceptions; any accept error ends the loop.
      auto [ec, socket] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      // Disables Nagle's algorithm so each small reply is sent at once instead of waiting to be
      // merged with later data.
      socket.set_option(asio::ip::tcp::no_delay(true));
      ++accepted_;
      asio::co_spawn(io_, serve(std::move(socket)), asio::detached);
    }
  }
  static asio::awaitable<void> serve(asio::ip::tcp::socket socket) {
    std::string buffer;
    for (;;) {
      // async_read_until may read past the blank line, so buffer can already hold body bytes or
      // the next request; n is the head's length up to and including CRLFCRLF.
      auto [ec, n] = co_await asio::async_read_until(socket, asio::dynamic_buffer(buffer), "\r\n\r\n",
                                                     asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      // For example, a 120-byte head with Content-Length 56 gives total 176.
      const std::size_t total = n + content_length(std::string_view(buffer).substr(0, n));
      // Reads only the missing remainder, so bytes of a following request stay in buffer for the
      // next turn.
      if (buffer.size() < total) {
        auto [read_ec, _] = co_await asio::async_read(socket, asio::dynamic_buffer(buffer),
                                                      asio::transfer_exactly(total - buffer.size()),
                                                      asio::as_tuple(asio::use_awaitable));
        if (read_ec) co_return;
      }
      // Removing exactly this request keeps any extra bytes as the start of the next one.
      buffer.erase(0, total);
      auto [write_ec, _] = co_await asio::async_write(socket, asio::buffer(reply_text), asio::as_tuple(asio::use_awaitable));
      if (write_ec) co_return;
    }
  }

  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::vector<std::thread> threads_;
  std::atomic<int> accepted_{0};
};

// The figures of one timed run of one driver.
struct Figures {
  double requests_per_second = 0;
  double p99_ms = 0;
  std::uint64_t errors = 0;
};

// The client as the proxy uses it: coroutines on the loops of a runtime, each call running on its
// loop's own curl engine.
Figures run_client(const std::string& url, int connections, std::chrono::seconds duration, int loops) {
  auto client = quorvane::http::HttpClient::create({.total_timeout = 30s, .connect_timeout = 10s,
                                                    .pool_idle_timeout = 30s, .tcp_keepalive = 15s});
  if (!client) {
    std::cerr << "client: " << client.error().display() << "\n";
    std::exit(1);
  }
  auto runtime = quorvane::http::Runtime::create(static_cast<unsigned>(loops));
  if (!runtime) {
    std::cerr << "runtime: " << runtime.error().message() << "\n";
    std::exit(1);
  }
  std::mutex mutex;
  std::vector<double> latencies;
  // Workers on different loops update these counters at the same time, hence atomics.
  std::atomic<std::uint64_t> done{0}, errors{0};
  Clock::time_point start, deadline;
  // Each worker keeps one POST in flight until the deadline and records latencies in its own
  // vector, merging them under the mutex once at the end so the timed loop takes no lock.
  const auto worker = [&]() -> asio::awaitable<void> {
    std::vector<double> mine;
    mine.reserve(1 << 16);
    // A call started just before the deadline still completes and counts, so a run can last a
    // little longer than duration; elapsed measures the actual span.
    while (Clock::now() < deadline) {
      const auto t0 = Clock::now();
      auto response = co_await client->post_json(url, request_body);
      const auto t1 = Clock::now();
      // Failed or non-200 calls are counted as errors and left out of the latencies.
      if (!response || response->head.status != 200) {
        ++errors;
        continue;
      }
      mine.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
      ++done;
    }
    std::lock_guard lock(mutex);
    latencies.insert(latencies.end(), mine.begin(), mine.end());
  };
  // All workers on the loops in turn, waited for from here.
  const auto run_workers = [&] {
    std::vector<std::future<void>> finished;
    for (int i = 0; i < connections; ++i)
      finished.push_back(asio::co_spawn((*runtime)->next_loop(), worker(), asio::use_future));
    for (auto& f : finished) f.get();
  };
  // Warm the pools up first, outside the measured window.
  deadline = Clock::now() + 300ms;
  run_workers();
  // The warm-up's latencies and counts are discarded, so only the timed run is reported.
  latencies.clear();
  done = 0;
  errors = 0;

  start = Clock::now();
  deadline = start + duration;
  run_workers();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  std::sort(latencies.begin(), latencies.end());
  Figures figures;
  figures.requests_per_second = static_cast<double>(done) / elapsed;
  // The index is size*99/100: with 1000 sorted latencies it is 990; with none the p99 is 0.
  figures.p99_ms = latencies.empty() ? 0 : latencies[latencies.size() * 99 / 100];
  figures.errors = errors;
  return figures;
}

// The number that follows `label` (and blanks) at the start of a line of wrk's report (leading
// blanks skipped), with its unit suffix if any. Matching whole line starts keeps "99%" from being
// found inside a figure such as "91.99%".
std::optional<std::pair<double, std::string>> number_after(const std::string& text, std::string_view label) {
  for (std::size_t line = 0; line < text.size();) {
    std::size_t end = text.find('\n', line);
    if (end == std::string::npos) end = text.size();
    // Blanks at the line start are skipped; for a line of only blanks, pos falls at or past end
    // and the label test fails.
    std::size_t pos = text.find_first_not_of(' ', line);
    if (pos < end && std::string_view(text).substr(pos, label.size()) == label) {
      pos += label.size();
      while (pos < end && text[pos] == ' ') ++pos;
      std::size_t used = 0;
      double value;
      try {
        // stod reads the leading number and used counts its characters: "1.23ms" gives 1.23, used
        // 4, and then unit "ms".
        value = std::stod(text.substr(pos, end - pos), &used);
      } catch (...) {
        // The first line that begins with the label decides the result; later lines are not
        // searched.
        return std::nullopt;
      }
      std::string unit;
      for (pos += used; pos < end && std::isalpha(static_cast<unsigned char>(text[pos])); ++pos) unit += text[pos];
      return std::pair(value, unit);
    }
    line = end + 1;
  }
  return std::nullopt;
}

// wrk reports latencies with unit suffixes: 850us gives 0.85, 1.2s gives 1200, and ms or any other
// unit passes unchanged.
double to_ms(double value, const std::string& unit) {
  if (unit == "us") return value / 1000;
  if (unit == "s") return value * 1000;
  return value;
}

Figures run_wrk(const std::string& url, int connections, std::chrono::seconds duration, int threads) {
  // The process id in the name keeps benchmarks running at the same time from sharing a script.
  const std::string script = "/tmp/client_bench_" + std::to_string(::getpid()) + ".lua";
  // The temporary stream is flushed and closed at the end of this statement, before wrk reads the
  // file.
  std::ofstream(script) << "wrk.method = \"POST\"\nwrk.body = '" << request_body
                        << "'\nwrk.headers[\"Content-Type\"] = \"application/json\"\n";
  // 2>&1 captures wrk's error messages too, so they are printed when no figures were found.
  const std::string command = "wrk --latency -t" + std::to_string(threads) + " -c" + std::to_string(connections) +
                              " -d" + std::to_string(duration.count()) + "s -s " + script + " " + url + " 2>&1";
  std::string output;
  // If popen fails, output stays empty and every figure stays 0.
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    ::pclose(pipe);
  }
  std::remove(script.c_str());
  Figures figures;
  if (auto rps = number_after(output, "Requests/sec:")) figures.requests_per_second = rps->first;
  if (auto p99 = number_after(output, "99%")) figures.p99_ms = to_ms(p99->first, p99->second);
  // wrk prints this line only when such responses occurred; otherwise errors stays 0.
  if (auto bad = number_after(output, "Non-2xx or 3xx responses:")) figures.errors = static_cast<std::uint64_t>(bad->first);
  if (figures.requests_per_second == 0) std::cerr << "wrk gave no figures:\n" << output << "\n";
  return figures;
}

// Takes its argument by value, so sorting leaves the caller's vector unchanged; an even count
// averages the middle two, e.g. {1,3,4,10} gives 3.5.
double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> positional;
  int repeat = 5;
  std::string server_cores_text = "2,3";
  std::string load_cores_text = "4-7";
  // A negative niceness needs privilege, so -10 is the default only when running as root.
  int niceness = ::geteuid() == 0 ? -10 : 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // A flag without a value after it falls through to the positional arguments.
    const bool has_value = i + 1 < argc;
    if (arg == "--repeat" && has_value) {
      // Forces at least one run.
      repeat = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--server-cores" && has_value) {
      server_cores_text = argv[++i];
    } else if (arg == "--load-cores" && has_value) {
      load_cores_text = argv[++i];
    } else if (arg == "--nice" && has_value) {
      niceness = std::atoi(argv[++i]);
    } else {
      positional.push_back(arg);
    }
  }
  const std::chrono::seconds duration(positional.size() > 0 ? std::atoi(positional[0].c_str()) : 5);
  const int connections = positional.size() > 1 ? std::atoi(positional[1].c_str()) : 64;
  int server_core_count = 0;
  int load_core_count = 0;
  const cpu_set_t server_cores = parse_cores(server_cores_text, server_core_count);
  const cpu_set_t load_cores = parse_cores(load_cores_text, load_core_count);
  if (niceness != 0) setpriority(PRIO_PROCESS, 0, niceness);

  // The server starts before main pins itself, so its threads do not inherit the load cores; it
  // gets one thread per server core, at least one.
  BenchServer server(std::max(1, server_core_count), server_cores);
  // wrk and the client's loops all start from here and share these cores.
  pin_this_thread(load_cores);
  const int load_threads = std::max(1, load_core_count);

  std::vector<double> wrk_rps, wrk_p99, client_rps, client_p99, ratios;
  std::uint64_t wrk_errors = 0, client_errors = 0;
  // Each run measures wrk first and then the client, so a change in machine load over time affects
  // both drivers.
  for (int run = 0; run < repeat; ++run) {
    const auto wrk = run_wrk(server.url(), connections, duration, load_threads);
    const auto client = run_client(server.url(), connections, duration, load_threads);
    std::fprintf(stderr, "run %d: wrk %.0f req/s p99 %.3f ms, client %.0f req/s p99 %.3f ms\n", run + 1,
                 wrk.requests_per_second, wrk.p99_ms, client.requests_per_second, client.p99_ms);
    wrk_rps.push_back(wrk.requests_per_second);
    wrk_p99.push_back(wrk.p99_ms);
    client_rps.push_back(client.requests_per_second);
    client_p99.push_back(client.p99_ms);
    wrk_errors += wrk.errors;
    client_errors += client.errors;
    // A run in which wrk gave no figures adds no ratio, so ratios can hold fewer entries than
    // there were runs.
    if (wrk.requests_per_second > 0) ratios.push_back(client.requests_per_second / wrk.requests_per_second);
  }
  // The median of per-run ratios, not the ratio of the two medians.
  const double ratio = median(ratios);
  std::printf("Loopback HTTP/1.1 server with a fixed 44-byte JSON reply on cores %s (%d threads); wrk and "
              "the client on cores %s; %d concurrent POSTs of a %zu-byte body, %llds per run, %d runs taking "
              "turns, nice %d.\n\n",
              server_cores_text.c_str(), std::max(1, server_core_count), load_cores_text.c_str(), connections,
              request_body.size(), static_cast<long long>(duration.count()), repeat, niceness);
  std::printf("| driver | requests/s (median) | p99 latency ms (median) | errors |\n|---|---:|---:|---:|\n");
  std::printf("| wrk (%d threads) | %.0f | %.3f | %llu |\n", load_threads, median(wrk_rps), median(wrk_p99),
              static_cast<unsigned long long>(wrk_errors));
  std::printf("| HttpClient (%d runtime loops) | %.0f | %.3f | %llu |\n", load_threads, median(client_rps),
              median(client_p99), static_cast<unsigned long long>(client_errors));
  std::printf("\nclient / wrk requests per second: %.2f (median of the runs' ratios; goal >= 0.50: %s)\n", ratio,
              ratio >= 0.5 ? "met" : "missed");
  std::printf("Ratios of each run:");
  for (double r : ratios) std::printf(" %.2f", r);
  std::printf("\n");
  return 0;
}
