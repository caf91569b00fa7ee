/*
 * Sets up recursive mutexes for NxCriticalSection and hands out three static ones from one shared
 * table. Each accessor picks its slot by index, and building the table builds all three, so the
 * load-time call for slot 0 readies the others too.
 */
#include "support/nxlock.h"

#include <new>

NxCriticalSection::NxCriticalSection() {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&section, &attributes);
    pthread_mutexattr_destroy(&attributes);
    csFlags.store(INITIALISED, std::memory_order_relaxed);
}

NxCriticalSection::~NxCriticalSection() {
    if (csFlags.load(std::memory_order_relaxed) & INITIALISED)
        pthread_mutex_destroy(&section);
}

namespace {

// Built on first use and never destroyed.
NxCriticalSection& staticLock(int which) {
    // The storage is raw bytes, so no exit-time destructor is registered; a plain static array of
    // NxCriticalSection would be destroyed at exit.
    alignas(NxCriticalSection) static unsigned char storage[3][sizeof(NxCriticalSection)];
    static NxCriticalSection* locks[3] = {
        new (storage[0]) NxCriticalSection(),
        new (storage[1]) NxCriticalSection(),
        new (storage[2]) NxCriticalSection(),
    };
    return *locks[which];
}

// Built when the library is loaded, before any thread can race for them.
[[maybe_unused]] NxCriticalSection& builtAtLoad = staticLock(0);

} // namespace

NxCriticalSection& nxAllocatorLock() { return staticLock(0); }
NxCriticalSection& nxThreadListLock() { return staticLock(1); }
NxCriticalSection& nxTemporaryStoreLock() { return staticLock(2); }

void nxDisableStaticCriticalSections() {
    nxAllocatorLock().disable();
    nxThreadListLock().disable();
    nxTemporaryStoreLock().disable();
}
