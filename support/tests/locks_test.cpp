/*
 * Runs threads against the per-task and per-thread slots, the recursive critical section and the
 * semaphores that are created on demand behind a caller's pointer-sized word. In such a word 0 and
 * 2 mean that no semaphore exists yet, 1 that one is being created, and a greater value is the
 * semaphore's address. Settings come from environment variables and are kept in shared state, so
 * the semaphore fixture drops that state before each test and a test calls setenv before its first
 * enter. The closing tests cover who may release, failed creation, and what a release or an unload
 * does to semaphores still alive.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/win/scripteddialogs.h"
#include "platform/win/sysmem.h"
#include "support/mds.h"
#include "support/nxlibrary.h"
#include "support/nxlock.h"
#include "support/nxsemaphore.h"
#include "support/ram.h"

namespace {

// A per-task slot belongs to the whole process: a value stored here is read by another thread, and
// a null written there through the slot's address is read back here. Each join orders the two
// accesses, so the plain variables need no lock.
TEST(PerTaskStore, SlotsAreSharedByAllThreads) {
    int anchor = 0;
    mdsSetPerTaskData(PTD_DRIVER_LOCKS, &anchor);
    void* seen = nullptr;
    std::thread([&] { seen = mdsGetPerTaskData(PTD_DRIVER_LOCKS); }).join();
    EXPECT_EQ(seen, &anchor);
    std::thread([] { *mdsGetPerTaskDataAddress(PTD_DRIVER_LOCKS) = nullptr; }).join();
    EXPECT_EQ(mdsGetPerTaskData(PTD_DRIVER_LOCKS), nullptr);
}

// This thread fills its own slots before the others start, so a slot shared by mistake would show
// up as non-null in a new thread.
TEST(PerThreadStore, EachThreadHasItsOwnSixSlots) {
    int mine = 0;
    for (int slot = 0; slot < PTHD_SLOT_COUNT; ++slot)
        mdsSetPerThreadData(slot, &mine);
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &wrong] {
            int local = t;
            for (int slot = 0; slot < PTHD_SLOT_COUNT; ++slot)
                if (mdsGetPerThreadData(slot) != nullptr)
                    ++wrong; // a new thread starts with null slots
            mdsSetPerThreadData(3, &local);
            void** address = mdsGetPerThreadDataAddress(3);
            // The pause gives the other threads time to write their slot 3; if the slot were
            // shared, the check below would find another thread's address.
            usleep(1000);
            if (mdsGetPerThreadData(3) != &local || *address != &local)
                ++wrong;
            if (nxCurrentThreadId() != static_cast<uint32_t>(gettid()))
                ++wrong;
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
    for (int slot = 0; slot < PTHD_SLOT_COUNT; ++slot)
        EXPECT_EQ(mdsGetPerThreadData(slot), &mine);
    // mine is about to go out of scope while this thread runs on into other tests, so its address
    // must not stay in the slots.
    for (int slot = 0; slot < PTHD_SLOT_COUNT; ++slot)
        mdsSetPerThreadData(slot, nullptr);
}

// Two enters need two leaves: after the first leave the depth is still 1 and the other thread
// stays blocked. A slow machine cannot make the checks after the sleeps fail wrongly, because a
// late thread also leaves entered false.
TEST(NxCriticalSection, IsRecursiveAndExcludesOtherThreads) {
    NxCriticalSection lock;
    lock.enter();
    lock.enter();
    std::atomic<bool> entered{false};
    std::thread other([&] {
        lock.enter();
        entered = true;
        lock.leave();
    });
    usleep(20000);
    EXPECT_FALSE(entered.load());
    lock.leave();
    usleep(20000);
    EXPECT_FALSE(entered.load());
    lock.leave();
    other.join();
    EXPECT_TRUE(entered.load());

    NxCriticalSection off;
    off.disable();
    EXPECT_TRUE(off.isDisabled());
    off.enter(); // does nothing, so another thread is not held up
    // This thread has already entered, so with a working lock the join would never return.
    std::thread([&] { off.enter(); off.leave(); }).join();
    off.leave();
}

// Each test starts with no semaphore settings read, under the settings it
// sets, and leaves nothing allocated.
class SemaphoreTest : public ::testing::Test {
protected:
    void SetUp() override { nxReleaseSemaphores(); }
    // The release destroys semaphores a test left behind. It also writes to the holder of one that
    // began at 2, so tests delete those themselves while the word is in scope; words that began at
    // 0 can be left to it.
    void TearDown() override {
        nxReleaseSemaphores();
        unsetenv("NX_SEMCONTROL");
        unsetenv("NX_SPIN_COUNT");
        unsetenv("NX_SPIN_SLEEP");
        vrnplat::systemFailNextAllocations(0);
    }
    // Valid only for a word above 2, since the smaller values are states and not addresses.
    static NxSemaphore* semaphoreOf(void* word) { return static_cast<NxSemaphore*>(word); }

    // 8 threads add to a plain counter under the semaphore of one word.
    static void contend(void** word) {
        // Deliberately not atomic: two threads inside at once would lose an update and the total
        // would fall short of 8 * 20000 = 160000. If the word starts null, the threads also race
        // to create its semaphore.
        long counter = 0;
        std::vector<std::thread> threads;
        std::atomic<int> notTaken{0};
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([&] {
                for (int i = 0; i < 20000; ++i) {
                    if (!nxSemaphoreEnter(word)) {
                        ++notTaken;
                        continue;
                    }
                    long seen = counter;
                    // Yielding between the read and the write widens the window in which a second
                    // thread could slip in; it happens 40 times per thread, at i = 0, 512 and so
                    // on up to 19968.
                    if (i % 512 == 0)
                        sched_yield();
                    counter = seen + 1;
                    nxSemaphoreExit(word);
                }
            });
        }
        for (auto& thread : threads)
            thread.join();
        EXPECT_EQ(notTaken.load(), 0);
        EXPECT_EQ(counter, 8 * 20000);
    }
};

// With no settings in the environment the semaphore is a system one, kind 1, and the spin count is
// 25.
TEST_F(SemaphoreTest, SystemSemaphoreUnderContention) {
    void* word = nullptr;
    contend(&word);
    ASSERT_GT(reinterpret_cast<uintptr_t>(word), 2u);
    EXPECT_EQ(semaphoreOf(word)->kind, 1u);
    EXPECT_EQ(nxSemaphoreInfo()->spinCount, 25u);
}

// The quota counts living system semaphores, not creations. With a quota of 2 the third word gets
// kind 0; deleting the first leaves one system semaphore, so the next word gets kind 1 again.
TEST_F(SemaphoreTest, QuotaOfTwoUnderContention) {
    setenv("NX_SEMCONTROL", "2", 1);
    void* words[3] = {nullptr, nullptr, nullptr};
    for (void*& word : words) {
        ASSERT_EQ(nxSemaphoreEnter(&word), 1);
        nxSemaphoreExit(&word);
    }
    EXPECT_EQ(semaphoreOf(words[0])->kind, 1u);
    EXPECT_EQ(semaphoreOf(words[1])->kind, 1u);
    EXPECT_EQ(semaphoreOf(words[2])->kind, 0u); // over the quota: a spin lock
    EXPECT_EQ(nxSemaphoreInfo()->semaphores.getCount(), 3u);
    contend(&words[1]);
    contend(&words[2]);

    delete semaphoreOf(words[0]); // gives its place back
    EXPECT_EQ(nxSemaphoreInfo()->semaphores.getCount(), 2u);
    void* next = nullptr;
    ASSERT_EQ(nxSemaphoreEnter(&next), 1);
    EXPECT_EQ(semaphoreOf(next)->kind, 1u);
    nxSemaphoreExit(&next);
}

TEST_F(SemaphoreTest, SpinOnlyUnderContention) {
    // 524288 is 0x80000, the control value under which even the first semaphore is a spin lock.
    setenv("NX_SEMCONTROL", "524288", 1);
    setenv("NX_SPIN_COUNT", "0", 1); // one attempt per round
    setenv("NX_SPIN_SLEEP", "1", 1);
    void* word = nullptr;
    contend(&word);
    EXPECT_EQ(semaphoreOf(word)->kind, 0u);
    NxSemaphoreInfo* info = nxSemaphoreInfo();
    EXPECT_EQ(info->control, 0x80000u);
    EXPECT_EQ(info->spinCount, 0u);
    EXPECT_EQ(info->spinSleep, 1u);
}

TEST_F(SemaphoreTest, DiagnosticBoxesWhenAsked) {
    // 65537 is 0x10000 for the message boxes plus 1 for the quota. The first enter shows the
    // settings and then its creation, the second word falls back to a spin lock, and the delete
    // adds the fourth text.
    setenv("NX_SEMCONTROL", "65537", 1); // message boxes, a quota of one
    vrnplat::ScriptedDialogs user;
    vrnplat::ScopedDialogBackend scope(user);
    void* words[2] = {nullptr, nullptr};
    for (void*& word : words) {
        ASSERT_EQ(nxSemaphoreEnter(&word), 1);
        nxSemaphoreExit(&word);
    }
    delete semaphoreOf(words[0]);
    std::vector<std::string> texts;
    for (const auto& shown : user.messages())
        texts.push_back(shown.text);
    // Fatal on a wrong count, because the lines below index the vector.
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_EQ(texts[0], "Mode: semaphores\r\nQuota: 1\r\nSpin count: 25\r\nSpin sleep: 0\r\n");
    EXPECT_EQ(texts[1], "A system semaphore was created.");
    EXPECT_EQ(texts[2], "A spin lock was created.");
    EXPECT_EQ(texts[3], "A system semaphore is freed.");
    EXPECT_EQ(user.messages()[0].icon, vrnplat::MessageIcon::Warning);
    delete semaphoreOf(words[1]); // before the backend goes
}

TEST_F(SemaphoreTest, HolderWordValues) {
    void* special[3] = {reinterpret_cast<void*>(0), reinterpret_cast<void*>(1),
                        reinterpret_cast<void*>(2)};
    for (void*& word : special)
        EXPECT_EQ(nxSemaphoreExit(&word), 0);

    // A word that starts at 2 is set back to 2, and the next enter makes a new one.
    void* resetting = reinterpret_cast<void*>(2);
    ASSERT_EQ(nxSemaphoreEnter(&resetting), 1);
    EXPECT_EQ(nxSemaphoreExit(&resetting), 1);
    // The semaphore knows the address of its holder word, and its destructor writes the 2 back.
    delete semaphoreOf(resetting);
    EXPECT_EQ(resetting, reinterpret_cast<void*>(2));
    ASSERT_EQ(nxSemaphoreEnter(&resetting), 1);
    EXPECT_GT(reinterpret_cast<uintptr_t>(resetting), 2u);
    nxSemaphoreExit(&resetting);
    delete semaphoreOf(resetting); // before the word goes out of scope

    // A word that starts at 0 is left to its owner.
    void* plain = nullptr;
    ASSERT_EQ(nxSemaphoreEnter(&plain), 1);
    nxSemaphoreExit(&plain);
    NxSemaphore* made = semaphoreOf(plain);
    delete made;
    EXPECT_EQ(plain, made);
}

// An exit from a thread that does not hold the semaphore returns 0 and changes nothing, so the
// waiter must still block until this thread exits.
TEST_F(SemaphoreTest, OnlyTheHolderReleases) {
    void* word = nullptr;
    ASSERT_EQ(nxSemaphoreEnter(&word), 1);
    int released = -1;
    std::thread([&] { released = nxSemaphoreExit(&word); }).join();
    EXPECT_EQ(released, 0);
    std::atomic<bool> taken{false};
    std::thread waiter([&] {
        nxSemaphoreEnter(&word);
        taken = true;
        nxSemaphoreExit(&word);
    });
    usleep(20000);
    EXPECT_FALSE(taken.load()); // still held by this thread
    EXPECT_EQ(nxSemaphoreExit(&word), 1);
    waiter.join();
    EXPECT_TRUE(taken.load());
}

TEST_F(SemaphoreTest, AWordBeingCreatedIsWaitedFor) {
    void* word = reinterpret_cast<void*>(1); // another thread is creating it
    std::atomic<int> result{-1};
    std::thread waiter([&] {
        result = nxSemaphoreEnter(&word);
        nxSemaphoreExit(&word);
    });
    usleep(20000);
    EXPECT_EQ(result.load(), -1);
    void* creator = nullptr;
    // The test plays the creating thread. The store is atomic because the waiter is reading the
    // same word at this moment.
    std::atomic_ref<void*>(word).store(new NxSemaphore(&creator, 0));
    waiter.join();
    EXPECT_EQ(result.load(), 1);
}

TEST_F(SemaphoreTest, AFailedCreationPutsTheWordBack) {
    // With no segment in existence the next allocation has to go to the system, which is where the
    // failure is injected.
    ASSERT_EQ(ramSegmentCount(), 0u);
    void* word = reinterpret_cast<void*>(2);
    vrnplat::systemFailNextAllocations(1);
    EXPECT_EQ(nxSemaphoreEnter(&word), 0);
    EXPECT_EQ(word, reinterpret_cast<void*>(2));
    vrnplat::systemFailNextAllocations(0);
    EXPECT_EQ(nxSemaphoreEnter(&word), 1);
    nxSemaphoreExit(&word);
    delete semaphoreOf(word);
}

// Both words began at 2, so the release resets them and no stale address remains.
TEST_F(SemaphoreTest, ReleasingTheSettingsDestroysLiveSemaphores) {
    void* first = reinterpret_cast<void*>(2);
    void* second = reinterpret_cast<void*>(2);
    nxSemaphoreEnter(&first);
    nxSemaphoreExit(&first);
    nxSemaphoreEnter(&second);
    nxSemaphoreExit(&second);
    nxReleaseSemaphores();
    EXPECT_EQ(first, reinterpret_cast<void*>(2));
    EXPECT_EQ(second, reinterpret_cast<void*>(2));
    EXPECT_EQ(mdsGetPerTaskData(PTD_SEMAPHORE_INFO), nullptr);
    EXPECT_EQ(ramSegmentCount(), 0u);
}

} // namespace

namespace {

// The unload step keeps shared state while an environment is alive, because
// the Driver Manager may unload the library between connects.
TEST_F(SemaphoreTest, UnloadingKeepsStateWhileAnEnvironmentLives) {
    void* word = reinterpret_cast<void*>(2);
    ASSERT_EQ(nxSemaphoreEnter(&word), 1);
    nxSemaphoreExit(&word);
    // The slot holds the count itself as a pointer value, so 1 stands for one living environment
    // and null for none.
    mdsSetPerTaskData(PTD_ENVIRONMENT_COUNT, reinterpret_cast<void*>(1));
    nxLibraryUnload();
    EXPECT_NE(mdsGetPerTaskData(PTD_SEMAPHORE_INFO), nullptr);
    EXPECT_GT(reinterpret_cast<uintptr_t>(word), 2u);
    mdsSetPerTaskData(PTD_ENVIRONMENT_COUNT, nullptr);
    nxLibraryUnload(); // destroys the semaphores still alive
    EXPECT_EQ(mdsGetPerTaskData(PTD_SEMAPHORE_INFO), nullptr);
    EXPECT_EQ(word, reinterpret_cast<void*>(2));
}

} // namespace
