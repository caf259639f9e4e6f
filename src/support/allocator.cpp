#include "support/allocator.h"

#include <cstdint>
#include <cstdlib>  // defines __GLIBC__ on glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace qmesh::support {
namespace {

#if defined(__GLIBC__) && defined(__linux__)
// Grows the heap by `size` now (mallopt's top pad) and marks the new part for huge pages. Later growth of the
// heap gets ordinary pages; the reserve is address space until it is touched.
void ReserveHugePageHeap(int size) {
    constexpr uintptr_t kHugePage = 2u << 20;
    constexpr int kDefaultTopPad = 128 * 1024;
    auto* const before = static_cast<char*>(sbrk(0));
    mallopt(M_TOP_PAD, size);
    void* volatile block = malloc(1 << 20);  // volatile: the allocation must happen to move the heap's end
    free(block);
    mallopt(M_TOP_PAD, kDefaultTopPad);
    auto* const after = static_cast<char*>(sbrk(0));
    if (before == reinterpret_cast<char*>(-1) || after == reinterpret_cast<char*>(-1)) return;
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(before) + kHugePage - 1) & ~(kHugePage - 1);
    const uintptr_t end = reinterpret_cast<uintptr_t>(after) & ~(kHugePage - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);  // a hint only
}
#endif

}  // namespace

void TuneAllocator() {
#if defined(__GLIBC__)
    static bool tuned = false;
    if (tuned) return;
    tuned = true;
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
    // Every thread on the one heap: an arena of a thread's own has no large pages, and keeps what that thread
    // freed from the others (a listing built, inflated or parsed on a worker thread touched fresh pages each
    // first time). Small blocks still come from each thread's cache without the heap's lock.
    mallopt(M_ARENA_MAX, 1);
#if defined(__linux__)
    ReserveHugePageHeap(256 << 20);
#endif
#endif
}

void GiveBackFreeMemory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

}  // namespace qmesh::support
