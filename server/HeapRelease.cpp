/*
 * Calls glibc's allocator controls, and does nothing under a sanitizer.
 */
#include "server/HeapRelease.h"

#include <malloc.h>

namespace vexa_server {

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kCLibraryAllocator = false;
#else
constexpr bool kCLibraryAllocator = true;
#endif

constexpr int kLargeBuffer = 128 * 1024;

}  // namespace

void HeapRelease::giveBackLargeBuffers() {
    // Fixing M_MMAP_THRESHOLD also stops glibc from raising the threshold by itself.
    if (kCLibraryAllocator) mallopt(M_MMAP_THRESHOLD, kLargeBuffer);
}

void HeapRelease::giveBackFreed() {
    // An argument of 0 keeps no spare padding at the heap's top.
    if (kCLibraryAllocator) malloc_trim(0);
}

}  // namespace vexa_server
