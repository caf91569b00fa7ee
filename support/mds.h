// The per-task store (17 pointer slots shared by the whole process) and the
// per-thread store (6 pointer slots for each thread), where the support
// library, the framework and the driver keep their anchors.
#ifndef KES_SUPPORT_MDS_H
#define KES_SUPPORT_MDS_H

#include <cstdint>

#include "platform/vrnexport.h"

enum PerTaskData {
    PTD_MEMORY_SEGMENTS = 0,     // allocator: first segment of the chain
    PTD_SUPPORT_RESERVED = 1,
    PTD_TEMP_STORE_MEMORY = 4,   // memory manager of the temporary file store
    PTD_CACHED_CONNECTION = 6,   // server driver: the cached connection handle
    PTD_CACHED_CONNECTION_MODULE = 7,
    PTD_FRAMEWORK_RESERVED = 8,
    PTD_ENVIRONMENT_COUNT = 9,   // framework: live environments, as an integer
    PTD_DRIVER_LOCKS = 10,       // framework: the driver lock table
    PTD_SEMAPHORE_INFO = 11,     // the process's NxSemaphoreInfo
    PTD_THREAD_LIST = 12,        // unused here: per-thread slots are thread-local
    PTD_SLOT_COUNT = 17
};

enum PerThreadData {
    PTHD_ERROR_LIST = 0,         // the thread's current NxErrorList
    PTHD_SLOT_COUNT = 6
};

// Slots are not checked: 0-16. The store takes no lock; each slot's user
// serialises its own access.
VRN_EXPORT void* mdsGetPerTaskData(int slot);
VRN_EXPORT void mdsSetPerTaskData(int slot, void* pointer);
VRN_EXPORT void** mdsGetPerTaskDataAddress(int slot);

// The calling thread's slots (0-5), null until set; they live as long as the
// thread. They never fail.
VRN_EXPORT void* mdsGetPerThreadData(int slot);
VRN_EXPORT void mdsSetPerThreadData(int slot, void* pointer);
VRN_EXPORT void** mdsGetPerThreadDataAddress(int slot);

// The calling thread's record. Thread-local and trivially destructible, so
// no thread key or destructor outlives the library; a new thread always
// starts with six null slots.
struct NxThreadInfo {
    uint32_t threadId;
    void* slots[PTHD_SLOT_COUNT];
};

// The system's id of the calling thread.
VRN_EXPORT uint32_t nxCurrentThreadId();

#endif
