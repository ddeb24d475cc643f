#include "platform/runtime/allocator_tuning.hpp"

#include <cstdlib>  // defines __GLIBC__ with the C library's version

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace quorvane::http {

namespace {
// Free memory an arena may keep at its top: a few dozen streams' buffers (a stream holds up to
// 256 KiB of a peer's reply), so the next streams reuse it; what one arena holds idle stays bounded.
constexpr int kTrimThreshold = 8 * 1024 * 1024;
// Blocks from this size up are mapped and unmapped on their own: whole replies past a MiB, which
// are rare, and so never hold arena memory after they are freed. Setting it also stops glibc from
// moving the bound by itself.
constexpr int kMmapThreshold = 1024 * 1024;
}  // namespace

void tune_allocator() {
#if defined(__GLIBC__)
  mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
  mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
#endif
}

}  // namespace quorvane::http
