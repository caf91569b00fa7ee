// Memory from the system for the support library's segment allocator, with a
// test hook that makes the next requests fail so every out-of-memory path
// can be reached in tests.
#ifndef KES_PLATFORM_WIN_SYSMEM_H
#define KES_PLATFORM_WIN_SYSMEM_H

#include <cstddef>
#include <cstdint>

#include "platform/vrnexport.h"

namespace vrnplat {

// Blocks are aligned to 16 bytes. Null when the system (or the hook) refuses.
VRN_EXPORT void* systemAlloc(size_t size);

// Resizes a block from systemAlloc, moving it when needed. On failure returns
// null and the old block stays valid and unchanged.
VRN_EXPORT void* systemResize(void* block, size_t size);

VRN_EXPORT void systemFree(void* block);

// Bytes the system could still hand out (available physical memory).
VRN_EXPORT uint64_t systemAvailableMemory();

// Test hook: the next `count` calls of systemAlloc/systemResize fail.
// A count of 0 turns the hook off.
VRN_EXPORT void systemFailNextAllocations(int count);

// Test hook: skip `skip` successful calls, then fail the following `count`.
VRN_EXPORT void systemFailAllocationsAfter(int skip, int count);

} // namespace vrnplat

#endif
