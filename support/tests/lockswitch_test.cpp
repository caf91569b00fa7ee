// The switch that turns the static locks off is one way, so it runs in a
// process of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "support/mds.h"
#include "support/nxlock.h"
#include "support/ram.h"

namespace {

// Allocates from another thread while this one holds the allocator's
// underlying mutex; true when the allocation finished within the wait.
bool allocatesPastAHeldMutex(std::chrono::milliseconds wait) {
    pthread_mutex_lock(&nxAllocatorLock().section);
    auto done = std::async(std::launch::async, [] {
        void* block = ramAlloc(24);
        mdsSetPerThreadData(1, block);
        bool ok = block != nullptr && mdsGetPerThreadData(1) == block;
        ramFree(block);
        return ok;
    });
    bool finished = done.wait_for(wait) == std::future_status::ready;
    pthread_mutex_unlock(&nxAllocatorLock().section);
    EXPECT_TRUE(done.get());
    return finished;
}

TEST(LockSwitch, TurnsTheStaticLocksOffForGood) {
    EXPECT_FALSE(nxAllocatorLock().isDisabled());
    EXPECT_FALSE(allocatesPastAHeldMutex(std::chrono::milliseconds(100)));

    nxDisableStaticCriticalSections();
    EXPECT_TRUE(nxAllocatorLock().isDisabled());
    EXPECT_TRUE(nxThreadListLock().isDisabled());
    EXPECT_TRUE(nxTemporaryStoreLock().isDisabled());
    EXPECT_TRUE(allocatesPastAHeldMutex(std::chrono::seconds(10)));

    nxDisableStaticCriticalSections(); // a second call changes nothing
    EXPECT_TRUE(nxAllocatorLock().isDisabled());
    void* block = ramAlloc(100);
    ASSERT_NE(block, nullptr);
    ramFree(block);
    EXPECT_EQ(ramSegmentCount(), 0u);
}

} // namespace
