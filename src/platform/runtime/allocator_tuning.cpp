#include "platform/runtime/allocator_tuning.hpp"

#include <atomic>
#include <cstddef>
#include <cstdlib>  // defines __GLIBC__ with the C library's version

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace quorvane::http {

namespace {
// Free memory an arena may keep at its top while its loop is busy: a few dozen streams' buffers (a
// stream holds up to 256 KiB of a peer's reply), so the next streams reuse it. A loop gone quiet
// gives back the rest (idle_trim.hpp).
constexpr int kTrimThreshold = 8 * 1024 * 1024;
// Blocks from this size up are mapped and unmapped on their own: whole replies of several MiB,
// which are rare. Below it are the request bodies up to their 2 MiB limit and the buffers that
// double past it (4 MiB and a byte), which come from the arena instead of being mapped and faulted
// in afresh for every large request. Setting it also stops glibc from moving the bound by itself.
constexpr int kMmapThreshold = 8 * 1024 * 1024;

// A free of a block this large checks its arena's top against the trim threshold.
constexpr std::size_t kTopCheckSize = 64 * 1024;
std::atomic<bool> tuned{false};
}  // namespace

void tune_allocator() {
#if defined(__GLIBC__)
  mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
  mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
  tuned.store(true, std::memory_order_relaxed);
#endif
}

void give_back_free_memory() {
#if defined(__GLIBC__)
  // The free pages inside every arena, and the top of the main one.
  malloc_trim(0);
  if (!tuned.load(std::memory_order_relaxed)) return;
  // malloc_trim leaves the top of the other arenas alone, which a free gives back only once it is
  // past the trim threshold: the threshold is dropped for one free in this thread's arena.
  mallopt(M_TRIM_THRESHOLD, 0);
  void* volatile block = std::malloc(kTopCheckSize);  // volatile: the pair is not optimised away
  std::free(block);
  mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
#endif
}

}  // namespace quorvane::http
