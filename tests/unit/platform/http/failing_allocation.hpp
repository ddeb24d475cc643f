#pragma once
// Allocation failures made to order inside the callbacks that libcurl and nghttp2 make into ours
// (those run through guard_c_callback). The unit test binary replaces the global operator new:
// once armed, the n-th allocation made inside such a callback from then on, on any thread, throws
// std::bad_alloc, once. Everywhere else allocation is untouched.

#include <cstddef>

namespace quorvane::testing {

void fail_callback_allocation(std::size_t n);
// Disarms; true when the armed failure was thrown.
bool stop_failing_allocations();

}  // namespace quorvane::testing
