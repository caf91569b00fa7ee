/*
 * Tests block allocation, resizing and the hook that makes chosen allocations fail. The hook
 * counts calls, so the order of the calls after arming it decides which of them get null.
 */
#include "platform/win/sysmem.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

TEST(SystemMemory, BlocksAreAlignedAndResizeKeepsContents) {
    for (size_t size : {1u, 7u, 16u, 1000u, 70000u}) {
        void* block = vrnplat::systemAlloc(size);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
        std::memset(block, 0x5a, size);
        // A successful resize takes over the old block, so only bigger is freed. Byte size - 1 is
        // the last one that had to be carried over.
        void* bigger = vrnplat::systemResize(block, size * 3);
        ASSERT_NE(bigger, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(bigger) % 16, 0u);
        EXPECT_EQ(static_cast<unsigned char*>(bigger)[size - 1], 0x5a);
        vrnplat::systemFree(bigger);
    }
    EXPECT_GT(vrnplat::systemAvailableMemory(), 0u);
}

TEST(SystemMemory, HookFailsExactlyTheRequestedCalls) {
    void* kept = vrnplat::systemAlloc(32);
    ASSERT_NE(kept, nullptr);
    std::memset(kept, 1, 32);

    // A resize counts as an allocation here, so one systemAlloc and one systemResize use up the
    // two failures.
    vrnplat::systemFailNextAllocations(2);
    EXPECT_EQ(vrnplat::systemAlloc(8), nullptr);
    EXPECT_EQ(vrnplat::systemResize(kept, 64), nullptr);
    // A failed resize leaves the old block valid.
    EXPECT_EQ(static_cast<unsigned char*>(kept)[31], 1);
    void* third = vrnplat::systemAlloc(8);
    EXPECT_NE(third, nullptr);
    vrnplat::systemFree(third);

    // Lets one call through, fails the next one, and then allocation works again.
    vrnplat::systemFailAllocationsAfter(1, 1);
    void* first = vrnplat::systemAlloc(8);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(vrnplat::systemAlloc(8), nullptr);
    void* after = vrnplat::systemAlloc(8);
    EXPECT_NE(after, nullptr);
    vrnplat::systemFree(first);
    vrnplat::systemFree(after);
    vrnplat::systemFree(kept);
}

} // namespace
