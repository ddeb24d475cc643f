#pragma once
// Running the HTTP client's calls from a test: the client itself, the two places its calls are
// made from, and running a call's coroutine to its end.

#include <boost/asio.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "platform/http/client/http_client.hpp"
#include "platform/runtime/runtime.hpp"

namespace quorvane::testing {

// Where the client's calls are made from: a private io_context (the calls go to the client's own
// curl threads) or a loop of a runtime (the calls run on that loop's own engine).
enum class CallSite { PrivateContext, RuntimeLoop };

inline CallSite& call_site() {
  static CallSite site = CallSite::PrivateContext;
  return site;
}

// The runtime of a test that calls from a loop: one loop for the whole test, so that its calls
// share that loop's pool.
inline std::unique_ptr<quorvane::http::Runtime>& call_site_runtime() {
  static std::unique_ptr<quorvane::http::Runtime> runtime;
  return runtime;
}

// A suite whose tests run once from each call site. The test's clients end before its runtime.
class EachCallSite : public ::testing::TestWithParam<CallSite> {
 protected:
  void SetUp() override {
    call_site() = GetParam();
    if (GetParam() == CallSite::RuntimeLoop) call_site_runtime() = std::move(*quorvane::http::Runtime::create(1));
  }
  void TearDown() override {
    call_site_runtime().reset();
    call_site() = CallSite::PrivateContext;
  }
};

inline std::string call_site_name(const ::testing::TestParamInfo<CallSite>& info) {
  return info.param == CallSite::RuntimeLoop ? "OnALoop" : "OnAPrivateContext";
}

// A client with the given settings; a failure to make it fails the test.
inline quorvane::http::HttpClient make_client(quorvane::http::ClientSettings settings = {}) {
  auto client = quorvane::http::HttpClient::create(std::move(settings));
  EXPECT_TRUE(client) << client.error().display();
  return std::move(*client);
}

// Runs the coroutine made by `make` from the current call site and returns its result; on a
// private io_context, with `threads` threads.
template <typename Make>
auto run_async(Make&& make, int threads = 1) {
  using Result = typename decltype(make())::value_type;
  if (auto& runtime = call_site_runtime(); runtime && call_site() == CallSite::RuntimeLoop) {
    std::optional<Result> result;
    runtime->block_on([&]() -> boost::asio::awaitable<void> { result.emplace(co_await make()); }());
    return std::move(*result);
  }
  boost::asio::io_context io;
  std::optional<Result> result;
  std::exception_ptr failure;
  boost::asio::co_spawn(
      io, [&]() -> boost::asio::awaitable<void> { result.emplace(co_await make()); },
      [&](std::exception_ptr e) { failure = e; });
  std::vector<std::thread> extra;
  for (int i = 1; i < threads; ++i) extra.emplace_back([&] { io.run(); });
  io.run();
  for (auto& t : extra) t.join();
  if (failure) std::rethrow_exception(failure);
  return std::move(*result);
}

// Sets an environment variable for the life of the object.
struct ScopedEnv {
  std::string name;
  std::optional<std::string> saved;
  ScopedEnv(std::string n, const char* value) : name(std::move(n)) {
    if (const char* old = std::getenv(name.c_str())) saved = old;
    if (value) ::setenv(name.c_str(), value, 1);
    else ::unsetenv(name.c_str());
  }
  ~ScopedEnv() {
    if (saved) ::setenv(name.c_str(), saved->c_str(), 1);
    else ::unsetenv(name.c_str());
  }
};

}  // namespace quorvane::testing
