// The segment allocator.
//
// A segment is one block of system memory: a header, then blocks laid end
// to end. Free blocks of a segment form a doubly linked list; a search
// starts at the segment's rover (next fit), and a too-small candidate first
// absorbs the free blocks physically behind it (merging is lazy: freeing
// never merges). A segment is returned to the system when its last block is
// freed. The chain of segments starts in per-task slot 0.
#include "support/ram.h"

#include <atomic>
#include <cstring>
#include <limits>

#include "platform/win/sysmem.h"
#include "support/mds.h"
#include "support/nxerror.h"
#include "support/nxlock.h"

#if defined(__SANITIZE_ADDRESS__)
#define KES_RAM_POISONING 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KES_RAM_POISONING 1
#endif
#endif
#ifdef KES_RAM_POISONING
#include <sanitizer/asan_interface.h>
#endif

namespace {

struct Segment;

struct BlockHeader {
    // Bits 0-47 block size (header included), bits 48-62 slack while in use
    // (block size minus the bytes asked for), bit 63 in use.
    uint64_t word;
    Segment* segment;
};

// A free block: its header, then the free-list links in the payload.
struct FreeBlock {
    BlockHeader header;
    FreeBlock* nextFree;
    FreeBlock* previousFree;
};

struct Segment {
    size_t totalSize;
    FreeBlock* freeHead;
    FreeBlock* rover;
    Segment* next;
    Segment* previous;
    size_t blocksInUse;
    // The smallest block size that a full search of this segment could not
    // serve since its free blocks last changed (0: none). A failed search
    // leaves every free block merged with the free blocks behind it, so a
    // search for as much or more would fail again: it is skipped.
    size_t unservable;
    size_t reserved;
};

static_assert(sizeof(BlockHeader) == 16, "blocks stay 16-byte aligned");
static_assert(sizeof(Segment) % 16 == 0, "the block area stays 16-byte aligned");

constexpr uint64_t kInUse = uint64_t{1} << 63;
constexpr int kSlackShift = 48;
constexpr uint64_t kSizeMask = (uint64_t{1} << kSlackShift) - 1;
constexpr uint64_t kSlackMask = 0x7FFF;
constexpr size_t kHeader = sizeof(BlockHeader);
constexpr size_t kMinimumBlock = sizeof(FreeBlock);
// Segments of at least 16 KiB: each one is a system allocation and a link
// that every search walks, so segments of a few hundred bytes made
// allocation quadratic in the number of live blocks.
constexpr size_t kMinimumSegmentArea = 16384 - sizeof(Segment);
// Requests above this fail with the memory error: block sizes and rounding
// can then never wrap, and every size fits the header's 48 bits.
constexpr size_t kLargestRequest = size_t{1} << 46;

size_t blockSizeFor(size_t size) {
    size_t rounded = (size + 15) & ~size_t{15};
    size_t block = rounded + kHeader;
    return block < kMinimumBlock ? kMinimumBlock : block;
}

size_t sizeOf(const BlockHeader* block) { return static_cast<size_t>(block->word & kSizeMask); }
bool isInUse(const BlockHeader* block) { return (block->word & kInUse) != 0; }
void setFreeSize(BlockHeader* block, size_t size) { block->word = size; }
void markInUse(BlockHeader* block, size_t size, size_t requested) {
    block->word = size | (static_cast<uint64_t>(size - requested) << kSlackShift) | kInUse;
}

// Under the address sanitizer, the bytes of a segment that no caller may
// touch are poisoned: the slack behind each block's requested size and the
// payload of free blocks (beyond their links), so overruns inside a segment
// are reported as they are for system memory. Headers and links stay open.
void poison(void* at, size_t length) {
#ifdef KES_RAM_POISONING
    ASAN_POISON_MEMORY_REGION(at, length);
#else
    (void)at;
    (void)length;
#endif
}
void unpoison(void* at, size_t length) {
#ifdef KES_RAM_POISONING
    ASAN_UNPOISON_MEMORY_REGION(at, length);
#else
    (void)at;
    (void)length;
#endif
}
// Opens the header and links where a free block is about to be written.
void openFreeHeader(void* at) { unpoison(at, kMinimumBlock); }
void exposeFree(FreeBlock* block) {
    size_t size = block->header.word & kSizeMask;
    unpoison(block, kMinimumBlock);
    poison(reinterpret_cast<char*>(block) + kMinimumBlock, size - kMinimumBlock);
}
void exposeUsed(BlockHeader* block, size_t requested) {
    size_t size = block->word & kSizeMask;
    unpoison(block, kHeader + requested);
    poison(reinterpret_cast<char*>(block) + kHeader + requested, size - kHeader - requested);
}

char* areaStart(Segment* segment) { return reinterpret_cast<char*>(segment) + sizeof(Segment); }
char* areaEnd(Segment* segment) { return reinterpret_cast<char*>(segment) + segment->totalSize; }

BlockHeader* headerOf(const void* pointer) {
    return reinterpret_cast<BlockHeader*>(const_cast<char*>(static_cast<const char*>(pointer)) - kHeader);
}
void* payloadOf(BlockHeader* block) { return reinterpret_cast<char*>(block) + kHeader; }

// The block physically behind this one, or null at the segment's end.
BlockHeader* physicalNext(Segment* segment, BlockHeader* block) {
    char* next = reinterpret_cast<char*>(block) + sizeOf(block);
    return next < areaEnd(segment) ? reinterpret_cast<BlockHeader*>(next) : nullptr;
}

void unlinkFree(Segment* segment, FreeBlock* block) {
    if (block->previousFree)
        block->previousFree->nextFree = block->nextFree;
    else
        segment->freeHead = block->nextFree;
    if (block->nextFree)
        block->nextFree->previousFree = block->previousFree;
}

void pushFree(Segment* segment, FreeBlock* block) {
    segment->unservable = 0;
    block->previousFree = nullptr;
    block->nextFree = segment->freeHead;
    if (segment->freeHead)
        segment->freeHead->previousFree = block;
    segment->freeHead = block;
    segment->rover = block;
}

// Puts `replacement` where `block` stood in the free list.
void replaceFree(Segment* segment, FreeBlock* block, FreeBlock* replacement) {
    replacement->previousFree = block->previousFree;
    replacement->nextFree = block->nextFree;
    if (block->previousFree)
        block->previousFree->nextFree = replacement;
    else
        segment->freeHead = replacement;
    if (block->nextFree)
        block->nextFree->previousFree = replacement;
}

Segment** firstSegmentSlot() {
    return reinterpret_cast<Segment**>(mdsGetPerTaskDataAddress(PTD_MEMORY_SEGMENTS));
}

class AllocatorGuard {
public:
    AllocatorGuard() : lock_(nxAllocatorLock()) { lock_.enter(); }
    ~AllocatorGuard() { lock_.leave(); }
    AllocatorGuard(const AllocatorGuard&) = delete;
    AllocatorGuard& operator=(const AllocatorGuard&) = delete;

private:
    NxCriticalSection& lock_;
};

// A new segment whose block area is one free block of at least `block` bytes.
Segment* createSegment(size_t block) {
    size_t area = block < kMinimumSegmentArea ? kMinimumSegmentArea : block;
    void* memory = vrnplat::systemAlloc(sizeof(Segment) + area);
    if (!memory)
        return nullptr;
    Segment* segment = static_cast<Segment*>(memory);
    segment->totalSize = sizeof(Segment) + area;
    segment->next = nullptr;
    segment->previous = nullptr;
    segment->blocksInUse = 0;
    segment->unservable = 0;
    segment->reserved = 0;
    segment->freeHead = nullptr;
    FreeBlock* all = reinterpret_cast<FreeBlock*>(areaStart(segment));
    setFreeSize(&all->header, area);
    pushFree(segment, all);
    exposeFree(all);
    return segment;
}

void appendSegment(Segment* segment) {
    Segment** first = firstSegmentSlot();
    if (!*first) {
        *first = segment;
        return;
    }
    Segment* last = *first;
    while (last->next)
        last = last->next;
    last->next = segment;
    segment->previous = last;
}

void releaseSegment(Segment* segment) {
    if (segment->previous)
        segment->previous->next = segment->next;
    else
        *firstSegmentSlot() = segment->next;
    if (segment->next)
        segment->next->previous = segment->previous;
    vrnplat::systemFree(segment);
}

// Next-fit search of one segment for a block of `block` bytes; marks it in
// use. Null when the segment cannot serve.
void* takeFrom(Segment* segment, size_t block, size_t requested) {
    if (!segment->rover || (segment->unservable && block >= segment->unservable))
        return nullptr;
    FreeBlock* start = segment->rover;
    FreeBlock* candidate = start;
    while (sizeOf(&candidate->header) < block) {
        BlockHeader* behind = physicalNext(segment, &candidate->header);
        if (behind && !isInUse(behind)) {
            FreeBlock* absorbed = reinterpret_cast<FreeBlock*>(behind);
            FreeBlock* successor = absorbed->nextFree;
            unlinkFree(segment, absorbed);
            if (absorbed == segment->rover)
                segment->rover = segment->freeHead;
            if (absorbed == start)
                start = successor ? successor : segment->freeHead;
            setFreeSize(&candidate->header, sizeOf(&candidate->header) + sizeOf(behind));
            exposeFree(candidate);
            continue;
        }
        candidate = candidate->nextFree ? candidate->nextFree : segment->freeHead;
        if (candidate == start) {
            if (segment->unservable == 0 || block < segment->unservable)
                segment->unservable = block;
            return nullptr;
        }
    }
    size_t size = sizeOf(&candidate->header);
    if (size - block >= kMinimumBlock) {
        FreeBlock* rest = reinterpret_cast<FreeBlock*>(reinterpret_cast<char*>(candidate) + block);
        openFreeHeader(rest);
        setFreeSize(&rest->header, size - block);
        replaceFree(segment, candidate, rest);
        exposeFree(rest);
        segment->rover = rest;
        size = block;
    } else {
        FreeBlock* successor = candidate->nextFree;
        unlinkFree(segment, candidate);
        segment->rover = successor ? successor : segment->freeHead;
    }
    BlockHeader* header = &candidate->header;
    markInUse(header, size, requested);
    header->segment = segment;
    segment->blocksInUse++;
    exposeUsed(header, requested);
    return payloadOf(header);
}

void* allocate(size_t size) {
    if (size > kLargestRequest) {
        NxErrorKeeper::addMemoryError();
        return nullptr;
    }
    size_t block = blockSizeFor(size);
    AllocatorGuard guard;
    for (Segment* segment = *firstSegmentSlot(); segment; segment = segment->next) {
        if (void* found = takeFrom(segment, block, size))
            return found;
    }
    Segment* segment = createSegment(block);
    if (!segment) {
        NxErrorKeeper::addMemoryError();
        return nullptr;
    }
    appendSegment(segment);
    return takeFrom(segment, block, size);
}

// Resizes in place when the block or the free block behind it allows.
bool resizeInPlace(void* pointer, size_t size) {
    size_t block = blockSizeFor(size);
    AllocatorGuard guard;
    BlockHeader* header = headerOf(pointer);
    Segment* segment = header->segment;
    size_t current = sizeOf(header);
    if (current < block) {
        BlockHeader* behind = physicalNext(segment, header);
        if (!behind || isInUse(behind) || current + sizeOf(behind) < block)
            return false;
        FreeBlock* absorbed = reinterpret_cast<FreeBlock*>(behind);
        unlinkFree(segment, absorbed);
        if (absorbed == segment->rover)
            segment->rover = segment->freeHead;
        current += sizeOf(behind);
    }
    if (current - block >= kMinimumBlock) {
        FreeBlock* tail = reinterpret_cast<FreeBlock*>(reinterpret_cast<char*>(header) + block);
        openFreeHeader(tail);
        setFreeSize(&tail->header, current - block);
        pushFree(segment, tail);
        exposeFree(tail);
        current = block;
    }
    markInUse(header, current, size);
    exposeUsed(header, size);
    return true;
}

NxStatus resize(void** pointer, size_t size, bool zeroFill) {
    if (!*pointer) {
        void* fresh = zeroFill ? ramAllocZ(size) : ramAlloc(size);
        if (!fresh)
            return NX_ERROR;
        *pointer = fresh;
        return NX_OK;
    }
    if (size > kLargestRequest) {
        NxErrorKeeper::addMemoryError();
        return NX_ERROR;
    }
    size_t old = ramSize(*pointer);
    if (!resizeInPlace(*pointer, size)) {
        // Three separately locked steps: allocate, copy, free.
        void* moved = ramAlloc(size);
        if (!moved)
            return NX_ERROR;
        std::memcpy(moved, *pointer, old < size ? old : size);
        ramFree(*pointer);
        *pointer = moved;
    }
    if (zeroFill && size > old)
        std::memset(static_cast<char*>(*pointer) + old, 0, size - old);
    return NX_OK;
}

} // namespace

void* ramAlloc(size_t size) { return allocate(size); }

void* ramAllocZ(size_t size) {
    void* block = allocate(size);
    if (block)
        std::memset(block, 0, size);
    return block;
}

char* ramAllocStr(const char* text) { return ramAllocStr(text, text ? std::strlen(text) : 0); }

char* ramAllocStr(const char* text, size_t length) {
    if (length >= kLargestRequest) {
        NxErrorKeeper::addMemoryError();
        return nullptr;
    }
    char* copy = static_cast<char*>(allocate(length + 1));
    if (!copy)
        return nullptr;
    if (length)
        std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

NxStatus ramResize(void** pointer, size_t size) { return resize(pointer, size, false); }
NxStatus ramResizeZ(void** pointer, size_t size) { return resize(pointer, size, true); }

size_t ramSize(const void* pointer) {
    const BlockHeader* header = headerOf(pointer);
    return sizeOf(header) - static_cast<size_t>((header->word >> kSlackShift) & kSlackMask);
}

void ramFree(void* pointer) {
    if (!pointer)
        return;
    AllocatorGuard guard;
    BlockHeader* header = headerOf(pointer);
    Segment* segment = header->segment;
    if (--segment->blocksInUse == 0) {
        releaseSegment(segment);
        return;
    }
    openFreeHeader(header);
    setFreeSize(header, sizeOf(header));
    pushFree(segment, reinterpret_cast<FreeBlock*>(header));
    exposeFree(reinterpret_cast<FreeBlock*>(header));
}

void* ramAlloc64K() { return ramAllocHuge(65536); }
void ramFree64K(void* pointer) { ramFreeHuge(pointer); }

void* ramAllocHuge(size_t size) {
    void* block = vrnplat::systemAlloc(size);
    if (!block)
        NxErrorKeeper::addMemoryError();
    return block;
}

NxStatus ramResizeHuge(void** pointer, size_t size) {
    void* block = vrnplat::systemResize(*pointer, size);
    if (!block) {
        NxErrorKeeper::addMemoryError();
        return NX_ERROR;
    }
    *pointer = block;
    return NX_OK;
}

void ramFreeHuge(void* pointer) { vrnplat::systemFree(pointer); }

int ramIsAllocOK() { return vrnplat::systemAvailableMemory() > 400000 ? 1 : 0; }

void memCopyHuge(void* destination, const void* source, size_t length) {
    // A forward copy; memmove gives the same bytes wherever the destination
    // may lie (at or below the source).
    std::memmove(destination, source, length);
}

void memFillHuge(void* destination, int byte, size_t length) {
    std::memset(destination, byte, length);
}

int bosMemLock(uint32_t* word) {
    return std::atomic_ref<uint32_t>(*word).exchange(1, std::memory_order_acquire) == 0 ? 1 : 0;
}

void bosMemUnLock(uint32_t* word) {
    std::atomic_ref<uint32_t>(*word).store(0, std::memory_order_release);
}

size_t ramSegmentCount() {
    AllocatorGuard guard;
    size_t count = 0;
    for (Segment* segment = *firstSegmentSlot(); segment; segment = segment->next)
        ++count;
    return count;
}

const void* ramSegmentOf(const void* pointer) { return headerOf(pointer)->segment; }

RamSegmentInfo ramSegmentInfo(const void* segment) {
    AllocatorGuard guard;
    const Segment* s = static_cast<const Segment*>(segment);
    RamSegmentInfo info{s->totalSize, s->blocksInUse, 0};
    for (FreeBlock* block = s->freeHead; block; block = block->nextFree)
        ++info.freeBlocks;
    return info;
}

size_t ramBlockSize(const void* pointer) { return sizeOf(headerOf(pointer)); }
