// The segment allocator that every object, string and buffer of the driver
// libraries comes from, and a few raw memory primitives.
//
// Small blocks are carved out of segments drawn from the system; a segment
// goes back to the system as soon as its last block is freed. Blocks are
// 16-byte aligned and carry a 16-byte header. Every failure records the
// memory error (number 30190) in the calling thread's current error list.
#ifndef KES_SUPPORT_RAM_H
#define KES_SUPPORT_RAM_H

#include <cstddef>
#include <cstdint>

#include "platform/vrnexport.h"
#include "support/nxstatus.h"

// Contents undefined; null (memory error recorded) when memory is exhausted.
VRN_EXPORT void* ramAlloc(size_t size);
// As ramAlloc, the size bytes zero-filled.
VRN_EXPORT void* ramAllocZ(size_t size);
// A zero-terminated copy of text (null text gives an empty string).
VRN_EXPORT char* ramAllocStr(const char* text);
// length + 1 bytes: the first length bytes of text and a zero behind them.
VRN_EXPORT char* ramAllocStr(const char* text, size_t length);

// Resizes a live block (a null pointer is allocated). On NX_OK the pointer
// holds the possibly moved block whose leading bytes are kept; on NX_ERROR
// the pointer and its block are unchanged.
VRN_EXPORT NxStatus ramResize(void** pointer, size_t size);
// As ramResize, and bytes beyond the old size are zero-filled.
VRN_EXPORT NxStatus ramResizeZ(void** pointer, size_t size);

template <typename T> NxStatus ramResize(T** pointer, size_t size) {
    void* p = *pointer;
    NxStatus status = ramResize(&p, size);
    *pointer = static_cast<T*>(p);
    return status;
}
template <typename T> NxStatus ramResizeZ(T** pointer, size_t size) {
    void* p = *pointer;
    NxStatus status = ramResizeZ(&p, size);
    *pointer = static_cast<T*>(p);
    return status;
}

// The size asked for by the last ramAlloc/ramResize of this block.
VRN_EXPORT size_t ramSize(const void* pointer);
// Null is ignored.
VRN_EXPORT void ramFree(void* pointer);

// 65536 bytes straight from the system, outside the segments.
VRN_EXPORT void* ramAlloc64K();
VRN_EXPORT void ramFree64K(void* pointer);

// System memory of any size, outside the segments.
VRN_EXPORT void* ramAllocHuge(size_t size);
VRN_EXPORT NxStatus ramResizeHuge(void** pointer, size_t size);
VRN_EXPORT void ramFreeHuge(void* pointer);

// 1 when the system reports more than 400000 bytes obtainable, else 0.
VRN_EXPORT int ramIsAllocOK();

// Copies length bytes from the first byte upward (the destination may
// overlap only below the source).
VRN_EXPORT void memCopyHuge(void* destination, const void* source, size_t length);
VRN_EXPORT void memFillHuge(void* destination, int byte, size_t length);

// Test-and-set on a 32-bit word: 1 when it turned the word from 0 to 1.
VRN_EXPORT int bosMemLock(uint32_t* word);
VRN_EXPORT void bosMemUnLock(uint32_t* word);

// What the allocator looks like from outside, for diagnostics and tests.
struct RamSegmentInfo {
    size_t totalSize;   // bytes drawn from the system, header included
    size_t blocksInUse;
    size_t freeBlocks;  // length of the segment's free list
};
VRN_EXPORT size_t ramSegmentCount();
// The segment holding a live block (an opaque identity).
VRN_EXPORT const void* ramSegmentOf(const void* pointer);
VRN_EXPORT RamSegmentInfo ramSegmentInfo(const void* segment);
// The block's size in the segment, header included.
VRN_EXPORT size_t ramBlockSize(const void* pointer);

#endif
