/*
 * Keeps two sets of untyped pointers, one array for the whole process and one record for each
 * thread, and hands out values or slot addresses by index.
 */
#include "support/mds.h"

#include <unistd.h>

namespace {

void* perTaskSlots[PTD_SLOT_COUNT];

// Zero-initialised for every thread and trivially destructible.
thread_local NxThreadInfo threadRecord;

} // namespace

void* mdsGetPerTaskData(int slot) { return perTaskSlots[slot]; }
void mdsSetPerTaskData(int slot, void* pointer) { perTaskSlots[slot] = pointer; }
void** mdsGetPerTaskDataAddress(int slot) { return &perTaskSlots[slot]; }

void* mdsGetPerThreadData(int slot) { return threadRecord.slots[slot]; }
void mdsSetPerThreadData(int slot, void* pointer) { threadRecord.slots[slot] = pointer; }
void** mdsGetPerThreadDataAddress(int slot) { return &threadRecord.slots[slot]; }

uint32_t nxCurrentThreadId() {
    // 0 stands for an id not fetched yet, so each thread makes the system call once.
    if (threadRecord.threadId == 0)
        threadRecord.threadId = static_cast<uint32_t>(gettid());
    return threadRecord.threadId;
}
