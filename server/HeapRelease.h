#pragma once

namespace vexa_server {

// How much freed memory the C library's allocator keeps back from the
// system. Left to itself, after the first large buffer is freed it serves
// later large buffers (bodies, replies, module files) from the threads'
// heaps and keeps them there once freed, so that a burst of large requests
// or replies would leave the program large.
//
// Under a sanitizer, whose allocator replaces the C library's, both calls do
// nothing: the C library's calls would only upset its unused state.
class HeapRelease {
public:
    // Buffers of 128 KiB and more are taken from the system and given back
    // as soon as they are freed. Called once at start, before any thread.
    static void giveBackLargeBuffers();

    // Gives the memory that freed buffers left in every thread's heap back to
    // the system. Thread-safe; costs a pass over the heaps.
    static void giveBackFreed();
};

}  // namespace vexa_server
