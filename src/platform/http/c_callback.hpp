#pragma once
// Calls that a C library (libcurl, nghttp2) makes into ours. An exception must never unwind
// through the library's frames, so every such callback runs its body through `guard_c_callback`,
// which turns any exception (in practice std::bad_alloc) into the failure value the library
// documents for that callback. The callbacks are noexcept as well: a body left unguarded ends the
// process at once instead of corrupting the library's state.

#include <type_traits>
#include <utility>

namespace quorvane::http {

namespace c_callback_detail {
inline thread_local int depth = 0;
}

// Whether this thread is inside a guarded callback; lets tests make allocations fail there alone.
inline bool inside_c_callback() noexcept { return c_callback_detail::depth > 0; }

// `failure` is the value to return, or a noexcept function that notes the failure and gives it.
template <typename Failure, typename Body>
auto guard_c_callback(Failure&& failure, Body&& body) noexcept -> std::invoke_result_t<Body> {
  struct Depth {
    Depth() noexcept { ++c_callback_detail::depth; }
    ~Depth() { --c_callback_detail::depth; }
  } depth;
  try {
    return std::forward<Body>(body)();
  } catch (...) {
    if constexpr (std::is_invocable_v<Failure>)
      return std::forward<Failure>(failure)();
    else
      return failure;
  }
}

}  // namespace quorvane::http
