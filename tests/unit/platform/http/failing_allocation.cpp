/*
 * Replaces the global operator new and delete so a test can make one chosen allocation inside a C
 * callback throw std::bad_alloc. fail_callback_allocation clears the thrown flag and stores its
 * count in the shared countdown. allocate takes a step off the countdown only while
 * inside_c_callback() is true. stop_failing_allocations disarms the countdown and reports whether
 * the throw happened. Every form uses malloc and free, so any block can go to any delete.
 */
#include "unit/platform/http/failing_allocation.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

#include "platform/http/c_callback.hpp"

namespace quorvane::testing {
namespace {

// Allocations inside callbacks still to go before the failure; negative when disarmed.
std::atomic<long> countdown{-1};
std::atomic<bool> thrown{false};

void* allocate(std::size_t size) {
  // fetch_sub hands back the value before the step, so arming with 2 lets two callback allocations
  // through and fails the third; the countdown then sits at -1, which disarms it.
  if (countdown.load(std::memory_order_relaxed) >= 0 && http::inside_c_callback() &&
      countdown.fetch_sub(1, std::memory_order_relaxed) == 0) {
    thrown.store(true, std::memory_order_relaxed);
    throw std::bad_alloc();
  }
  // A zero-byte request still gets a distinct non-null block.
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}

}  // namespace

void fail_callback_allocation(std::size_t n) {
  thrown.store(false, std::memory_order_relaxed);
  countdown.store(static_cast<long>(n), std::memory_order_relaxed);
}

bool stop_failing_allocations() {
  countdown.store(-1, std::memory_order_relaxed);
  return thrown.load(std::memory_order_relaxed);
}

}  // namespace quorvane::testing

// The aligned forms keep their defaults, which pair among themselves.
void* operator new(std::size_t size) { return quorvane::testing::allocate(size); }
void* operator new[](std::size_t size) { return quorvane::testing::allocate(size); }
// The nothrow forms skip the countdown.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size == 0 ? 1 : size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size == 0 ? 1 : size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
