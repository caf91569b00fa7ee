/*
 * Exercises an allocator that carves blocks out of segments taken from the system and chains the
 * segments from a per-task slot. A segment goes back to the system once its last block is freed,
 * so the fixture can demand an empty chain before and after each test, and several tests hold one
 * extra block just to keep a segment alive. System failures are injected through a hook and
 * counted as errors outside a list. The remaining tests cover the copy, fill and lock primitives
 * and, under the address sanitizer, writes to memory that no caller owns.
 */
#include "support/ram.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/sysmem.h"
#include "support/mds.h"
#include "support/nxerror.h"
#include "support/nxobject.h"

namespace {

// Counts constructor runs, so that a failed new can be shown not to have run one.
struct Counted : NxObject {
    Counted() { ++constructed; }
    static inline int constructed = 0;
};

// Every test starts and ends with an empty segment chain, so a leaked block
// shows up as a failure.
class RamTest : public ::testing::Test {
protected:
    // A fatal failure here skips the test body, so a leak from an earlier test is not blamed on
    // this one. The error count is shared by the program and has to start at zero.
    void SetUp() override {
        ASSERT_EQ(ramSegmentCount(), 0u);
        NxErrorKeeper::clearUnlistedErrors();
    }
    void TearDown() override {
        // Switches the failure hook off even when a test stopped early, so that the next one does
        // not inherit it.
        vrnplat::systemFailNextAllocations(0);
        EXPECT_EQ(ramSegmentCount(), 0u);
        EXPECT_EQ(mdsGetPerTaskData(PTD_MEMORY_SEGMENTS), nullptr);
    }
    // These tests make no error list current, so the keeper only counts the errors.
    static uint32_t memoryErrors() { return NxErrorKeeper::unlistedErrorCount(); }
};

// A request for 0 bytes still gives a real block that must be freed. ramSize reports the size
// asked for, not the rounded one, and payloads lie on 16-byte boundaries.
TEST_F(RamTest, SizesAlignmentAndTheEmptyRequest) {
    void* empty = ramAlloc(0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(ramSize(empty), 0u);
    void* five = ramAlloc(5);
    ASSERT_NE(five, nullptr);
    EXPECT_EQ(ramSize(five), 5u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(empty) % 16, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(five) % 16, 0u);
    EXPECT_EQ(ramSegmentOf(empty), ramSegmentOf(five));
    ramFree(nullptr);
    ramFree(empty);
    ramFree(five);
}

TEST_F(RamTest, CopiesAndZeroFill) {
    // Copies two characters and adds a terminator, hence the size of 3.
    char* two = ramAllocStr("abc", 2);
    ASSERT_NE(two, nullptr);
    EXPECT_STREQ(two, "ab");
    EXPECT_EQ(ramSize(two), 3u);
    char* whole = ramAllocStr("hello");
    EXPECT_STREQ(whole, "hello");
    unsigned char* zeros = static_cast<unsigned char*>(ramAllocZ(7));
    ASSERT_NE(zeros, nullptr);
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(zeros[i], 0);
    ramFree(two);
    ramFree(whole);
    ramFree(zeros);
}

TEST_F(RamTest, ShrinkAndGrowInPlaceKeepThePointer) {
    void* block = ramAlloc(5);
    void* keep = ramAlloc(5); // keeps the segment alive
    void* shrunk = block;
    ASSERT_EQ(ramResize(&shrunk, 3), NX_OK);
    EXPECT_EQ(shrunk, block);
    EXPECT_EQ(ramSize(shrunk), 3u);

    // A block whose physical successor is free grows into it.
    void* first = ramAlloc(64);
    void* second = ramAlloc(64);
    // Stays in use, so first can gain only the space of second: 80 + 80 bytes less one 16-byte
    // header leave 144 for data, enough for 120 but not for the 400 asked for later.
    void* after = ramAlloc(16);
    std::memset(first, 'x', 64);
    ramFree(second);
    void* grown = first;
    ASSERT_EQ(ramResizeZ(&grown, 120), NX_OK);
    EXPECT_EQ(grown, first);
    EXPECT_EQ(ramSize(grown), 120u);
    EXPECT_EQ(static_cast<char*>(grown)[63], 'x');
    // ramResizeZ clears only what lies beyond the old size, from byte 64 on.
    EXPECT_EQ(static_cast<char*>(grown)[64], 0);
    EXPECT_EQ(static_cast<char*>(grown)[119], 0);

    // Without room behind it the block moves and keeps its contents.
    void* moved = grown;
    ASSERT_EQ(ramResize(&moved, 400), NX_OK);
    EXPECT_NE(moved, grown);
    EXPECT_EQ(std::string(static_cast<char*>(moved), 64), std::string(64, 'x'));
    for (void* p : {shrunk, keep, moved, after})
        ramFree(p);
}

TEST_F(RamTest, NextFitStartsAtTheRover) {
    void* a = ramAlloc(32);
    void* b = ramAlloc(32);
    // Never freed early, because without it the second ramFree would empty the segment and the
    // free list would vanish with it.
    void* c = ramAlloc(32);
    ramFree(a);
    ramFree(b); // the free list is b, a; the rover stands on b
    EXPECT_EQ(ramAlloc(32), b);
    EXPECT_EQ(ramAlloc(32), a); // the rover moved to b's successor
    // a and b hold the addresses just handed out again, so these calls release the new blocks.
    ramFree(a);
    ramFree(b);
    ramFree(c);
}

TEST_F(RamTest, FreeBlocksMergeForwardOnlyWhenARequestNeedsThem) {
    void* a = ramAlloc(48);
    void* b = ramAlloc(48);
    // Keeps the segment alive and separates b from the free space behind it, so that a merge ends
    // at b.
    void* keep = ramAlloc(16);
    const void* segment = ramSegmentOf(a);
    size_t freeBefore = ramSegmentInfo(segment).freeBlocks;
    ramFree(b);
    ramFree(a); // a is the rover, b lies physically behind it
    EXPECT_EQ(ramSegmentInfo(segment).freeBlocks, freeBefore + 2); // freeing never merges
    void* both = ramAlloc(100); // more than either alone
    EXPECT_EQ(both, a);
    // A block of 48 takes 64 bytes with its header and keep takes 32. The request for 100 needs
    // 116, rounded up to 128, which is exactly a and b together and four times keep.
    EXPECT_EQ(ramBlockSize(both), ramBlockSize(keep) * 4);
    ramFree(both);
    ramFree(keep);
}

// An ordinary segment has 16384 bytes. The request for 20000 cannot fit, so it gets a segment of
// 64 + 20016 = 20080 bytes, linked behind the first.
TEST_F(RamTest, SegmentsAreCreatedChainedAndReleased) {
    void* small = ramAlloc(16);
    const void* first = ramSegmentOf(small);
    EXPECT_EQ(mdsGetPerTaskData(PTD_MEMORY_SEGMENTS), first);
    EXPECT_EQ(ramSegmentInfo(first).totalSize, 16384u);

    // A request no segment can serve gets a segment of exactly its block size.
    void* large = ramAlloc(20000);
    const void* second = ramSegmentOf(large);
    EXPECT_NE(second, first);
    EXPECT_EQ(ramBlockSize(large), 20000u + 16u);
    EXPECT_EQ(ramSegmentInfo(second).totalSize, 64u + ramBlockSize(large));
    EXPECT_EQ(ramSegmentCount(), 2u);

    // Emptying the first segment makes the second the head of the chain.
    ramFree(small);
    EXPECT_EQ(ramSegmentCount(), 1u);
    EXPECT_EQ(mdsGetPerTaskData(PTD_MEMORY_SEGMENTS), second);
    ramFree(large);
}

TEST_F(RamTest, BlocksOfSixteenMebibytesAndMoreKeepTheirSize) {
    // 16 MiB is 2 to the power of 24, so this size needs more than 24 bits; a size field cut to
    // that width would report 3.
    const size_t big = (size_t{16} << 20) + 3;
    char* block = static_cast<char*>(ramAlloc(big));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(ramSize(block), big);
    block[big - 1] = 'z';
    void* moved = block;
    ASSERT_EQ(ramResize(&moved, big + (size_t{8} << 20)), NX_OK);
    EXPECT_EQ(static_cast<char*>(moved)[big - 1], 'z');
    EXPECT_EQ(ramSize(moved), big + (size_t{8} << 20));
    ramFree(moved);
}

// Adding the 16-byte header to SIZE_MAX - 8 would wrap round to 7 and yield a tiny block. Each of
// the four refused calls records one error, and the failed resize leaves the pointer as it was.
TEST_F(RamTest, RequestsNearTheTypeLimitFailInsteadOfWrapping) {
    EXPECT_EQ(ramAlloc(SIZE_MAX), nullptr);
    EXPECT_EQ(ramAlloc(SIZE_MAX - 8), nullptr);
    EXPECT_EQ(ramAllocStr("x", SIZE_MAX), nullptr);
    void* block = ramAlloc(8);
    void* same = block;
    EXPECT_EQ(ramResize(&same, SIZE_MAX - 4), NX_ERROR);
    EXPECT_EQ(same, block);
    EXPECT_EQ(memoryErrors(), 4u);
    ramFree(block);
}

// Each way an allocation reaches the system, failing once through the hook:
// one memory error each, and nothing half-done.
TEST_F(RamTest, EveryFailurePathRecordsTheMemoryErrorOnce) {
    struct Case {
        const char* name;
        std::function<bool()> failsCleanly;
    };
    const std::vector<Case> cases = {
        {"ramAlloc", [] { return ramAlloc(10) == nullptr; }},
        {"ramAllocZ", [] { return ramAllocZ(10) == nullptr; }},
        {"ramAllocStr", [] { return ramAllocStr("abc") == nullptr; }},
        {"ramAllocStr counted", [] { return ramAllocStr("abc", 2) == nullptr; }},
        {"ramAlloc64K", [] { return ramAlloc64K() == nullptr; }},
        {"ramAllocHuge", [] { return ramAllocHuge(100) == nullptr; }},
        {"ramResizeHuge", [] {
             // The loop below has already armed the hook. It is switched off for the preparation
             // and armed again just before the call under test, so that the failure hits the
             // resize.
             vrnplat::systemFailNextAllocations(0);
             void* huge = ramAllocHuge(100);
             std::memset(huge, 'h', 100);
             vrnplat::systemFailNextAllocations(1);
             void* same = huge;
             bool ok = ramResizeHuge(&same, 1 << 20) == NX_ERROR && same == huge &&
                       static_cast<char*>(huge)[99] == 'h';
             ramFreeHuge(huge);
             return ok;
         }},
        {"ramResize moving", [] {
             vrnplat::systemFailNextAllocations(0);
             char* block = static_cast<char*>(ramAlloc(40));
             std::memcpy(block, "still here", 11);
             vrnplat::systemFailNextAllocations(1);
             void* same = block;
             // 20000 bytes do not fit into the existing segment, so the resize must ask the system
             // for a new one and fails there. The old block has to keep its address, size and
             // text.
             bool ok = ramResize(&same, 20000) == NX_ERROR && same == block &&
                       std::strcmp(block, "still here") == 0 && ramSize(block) == 40;
             ramFree(block);
             return ok;
         }},
        {"object new", [] {
             // The class's operator new reports failure by returning null, in which case the
             // constructor must not run.
             Counted* object = new Counted;
             return object == nullptr && Counted::constructed == 0;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NxErrorKeeper::clearUnlistedErrors();
        // The chain is empty at this point, so the first allocation of a case has to reach the
        // system and meet the failure.
        vrnplat::systemFailNextAllocations(1);
        EXPECT_TRUE(c.failsCleanly());
        EXPECT_EQ(memoryErrors(), 1u);
        vrnplat::systemFailNextAllocations(0);
        EXPECT_EQ(ramSegmentCount(), 0u);
    }
}

// Each thread fills its blocks with its own number, so a foreign byte means that two blocks
// overlapped or that a resize lost data. The seeds are fixed, but how the threads interleave
// differs from run to run.
TEST_F(RamTest, ManyThreadsShareTheChain) {
    std::vector<std::thread> threads;
    std::atomic<int> corrupted{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &corrupted] {
            std::mt19937 random(t);
            std::vector<std::pair<unsigned char*, size_t>> live;
            for (int i = 0; i < 4000; ++i) {
                // Frees or resizes about one time in three, and always once more than 50 blocks
                // are live, which keeps the chain busy but bounded.
                if (live.size() > 50 || (!live.empty() && random() % 3 == 0)) {
                    size_t pick = random() % live.size();
                    auto [block, size] = live[pick];
                    for (size_t k = 0; k < size; ++k)
                        if (block[k] != static_cast<unsigned char>(t))
                            ++corrupted;
                    if (random() % 2) {
                        size_t bigger = size + random() % 300;
                        void* p = block;
                        ASSERT_EQ(ramResize(&p, bigger), NX_OK);
                        // The bytes gained by the resize have no defined content, so the whole
                        // block is filled again before a later check reads it.
                        std::memset(p, t, bigger);
                        live[pick] = {static_cast<unsigned char*>(p), bigger};
                        continue;
                    }
                    ramFree(block);
                    live.erase(live.begin() + pick);
                } else {
                    size_t size = random() % 700;
                    auto* block = static_cast<unsigned char*>(ramAlloc(size));
                    ASSERT_NE(block, nullptr);
                    std::memset(block, t, size);
                    live.emplace_back(block, size);
                }
            }
            for (auto [block, size] : live)
                ramFree(block);
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(corrupted.load(), 0);
}

TEST(MemoryPrimitives, CopyFillAndTestAndSet) {
    char text[] = "abcdef";
    // The regions overlap, which works from the low end upwards: bytes 0 to 3 become "cdef" and
    // the last two keep their "ef".
    memCopyHuge(text, text + 2, 4); // the destination lies before the source
    EXPECT_STREQ(text, "cdefef");
    memFillHuge(text, 'q', 3);
    EXPECT_STREQ(text, "qqqfef");

    uint32_t word = 0;
    // Returns 1 when it changed the word from 0 to 1, and 0 when the word was already set; it does
    // not wait.
    EXPECT_EQ(bosMemLock(&word), 1);
    EXPECT_EQ(word, 1u);
    EXPECT_EQ(bosMemLock(&word), 0);
    bosMemUnLock(&word);
    EXPECT_EQ(word, 0u);
    EXPECT_EQ(bosMemLock(&word), 1);
}

} // namespace

#if defined(__SANITIZE_ADDRESS__)
// Under the address sanitizer the allocator poisons what no caller owns, so
// an overrun inside a segment is reported like one in system memory.
TEST(RamPoisoning, OverrunsInsideASegmentAreReported) {
    // This style runs the program anew for the dying child instead of only forking, which is the
    // sturdier choice in a program that has started threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            char* block = static_cast<char*>(ramAlloc(5));
            block[5] = 'x';
        },
        "use-after-poison");
    // keep holds the segment, so freeing block does not return the memory to the system and the
    // write is reported as poisoned memory.
    EXPECT_DEATH(
        {
            char* block = static_cast<char*>(ramAlloc(40));
            char* keep = static_cast<char*>(ramAlloc(40));
            ramFree(block);
            block[20] = 'x'; // a free block's payload
            ramFree(keep);
        },
        "use-after-poison");
}
#endif
