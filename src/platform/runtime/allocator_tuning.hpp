#pragma once
// The C library allocator's settings for a server that relays streams: set once, before any thread
// starts. What it does not do: replace the allocator.

namespace quorvane::http {

// Keeps freed memory at the top of each allocator arena (up to a bound) instead of handing it back
// to the kernel after every stream: with glibc's defaults, each stream's buffers were given back
// (madvise, a TLB flush on every processor) and faulted in again by the next one. Blocks up to
// several MiB, large request bodies among them, come from the arenas as well. What a burst leaves
// free is given back once its loop goes quiet (idle_trim.hpp). Without glibc it does nothing.
void tune_allocator();

// Hands the free memory of every arena back to the kernel, and the free top of the calling
// thread's own arena (the only one another thread cannot trim). Takes each arena's lock in turn
// and costs a walk over its free blocks: for a thread that has gone idle.
void give_back_free_memory();

}  // namespace quorvane::http
