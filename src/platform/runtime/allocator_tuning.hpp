#pragma once
// The C library allocator's settings for a server that relays streams: set once, before any thread
// starts. What it does not do: replace the allocator.

namespace quorvane::http {

// Keeps freed memory at the top of each allocator arena (up to a bound) instead of handing it back
// to the kernel after every stream, and serves blocks below a MiB from the arenas. With glibc's
// defaults, each stream's buffers were given back (madvise, a TLB flush on every processor) and
// faulted in again by the next one. Without glibc it does nothing.
void tune_allocator();

}  // namespace quorvane::http
