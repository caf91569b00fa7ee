// NxCriticalSection: a recursive lock with a one-way switch that turns it
// off, and the library's three static locks.
#ifndef KES_SUPPORT_NXLOCK_H
#define KES_SUPPORT_NXLOCK_H

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "support/nxobject.h"

class VRN_EXPORT NxCriticalSection : public NxObject {
public:
    enum : uint32_t { INITIALISED = 1, DISABLED = 2 };

    NxCriticalSection();
    ~NxCriticalSection() override;
    NxCriticalSection(const NxCriticalSection&) = delete;
    NxCriticalSection& operator=(const NxCriticalSection&) = delete;

    // Recursive for the owning thread; both do nothing once disabled.
    void enter() {
        if (!isDisabled())
            pthread_mutex_lock(&section);
    }
    void leave() {
        if (!isDisabled())
            pthread_mutex_unlock(&section);
    }
    // One way. A holder leaves the lock first, then disables it.
    void disable() { csFlags.fetch_or(DISABLED, std::memory_order_release); }
    bool isDisabled() const { return csFlags.load(std::memory_order_acquire) & DISABLED; }

    pthread_mutex_t section;
    std::atomic<uint32_t> csFlags{0};
};

// The static locks: they live as long as the process, so memory may be
// freed from any other library's destructor.
VRN_EXPORT NxCriticalSection& nxAllocatorLock();
VRN_EXPORT NxCriticalSection& nxThreadListLock();
VRN_EXPORT NxCriticalSection& nxTemporaryStoreLock();

// Turns the three static locks off for the life of the process; for
// applications that declare they use no threads.
VRN_EXPORT void nxDisableStaticCriticalSections();

#endif
