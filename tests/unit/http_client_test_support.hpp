#pragma once
// Running the client's coroutines to their end from a test.

#include <boost/asio.hpp>

#include <cstdlib>
#include <exception>
#include <optional>
#include <string>

namespace quorvane::testing {

// Runs the coroutine made by `make` on a fresh io_context with `threads` threads and returns its result.
template <typename Make>
auto run_async(Make&& make, int threads = 1) {
  boost::asio::io_context io;
  using Result = typename decltype(make())::value_type;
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
