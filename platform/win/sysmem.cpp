/*
 * Wraps the C heap and the system's memory figures, with two shared counters that let tests force
 * failures. Allocating and resizing both ask the counters first, so they use up the same skips and
 * failures; freeing does not.
 */
#include "platform/win/sysmem.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace vrnplat {
namespace {

static_assert(alignof(std::max_align_t) >= 16, "malloc must give 16-byte alignment");

std::atomic<int> skipBeforeFailing{0};
std::atomic<int> failuresLeft{0};

// True when this request is one the test hook refuses.
bool hookRefuses() {
    if (failuresLeft.load(std::memory_order_relaxed) <= 0)
        return false;
    int skip = skipBeforeFailing.load(std::memory_order_relaxed);
    while (skip > 0) {
        // A failed exchange reloads skip with the current value, so concurrent requests each take
        // a different skip.
        if (skipBeforeFailing.compare_exchange_weak(skip, skip - 1))
            return false;
    }
    int left = failuresLeft.load(std::memory_order_relaxed);
    while (left > 0) {
        if (failuresLeft.compare_exchange_weak(left, left - 1))
            return true;
    }
    return false;
}

} // namespace

void* systemAlloc(size_t size) {
    if (hookRefuses())
        return nullptr;
    // malloc(0) may return null, which a caller would take for a refusal.
    return std::malloc(size == 0 ? 1 : size);
}

void* systemResize(void* block, size_t size) {
    if (hookRefuses())
        return nullptr;
    return std::realloc(block, size == 0 ? 1 : size);
}

void systemFree(void* block) { std::free(block); }

uint64_t systemAvailableMemory() {
    long pages = sysconf(_SC_AVPHYS_PAGES);
    long pageSize = sysconf(_SC_PAGESIZE);
    if (pages < 0 || pageSize < 0)
        return 0;
    return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
}

void systemFailNextAllocations(int count) { systemFailAllocationsAfter(0, count); }

void systemFailAllocationsAfter(int skip, int count) {
    // The count is cleared first and set last, so the new failures start with their skip already
    // in place.
    failuresLeft.store(0);
    skipBeforeFailing.store(skip > 0 ? skip : 0);
    failuresLeft.store(count > 0 ? count : 0);
}

} // namespace vrnplat
