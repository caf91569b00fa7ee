// NxSemaphore: a lock created on first use through a holder word that its
// user owns, backed by a system semaphore or by a spin lock, and tuned by
// the settings NX_SPIN_COUNT, NX_SPIN_SLEEP and NX_SEMCONTROL.
//
// Holder word values: 0 no semaphore yet (the one created leaves the word
// alone when destroyed); 1 being created; 2 no semaphore yet (the one created
// puts 2 back when destroyed); anything else the NxSemaphore's address.
// Semaphores are not recursive.
#ifndef KES_SUPPORT_NXSEMAPHORE_H
#define KES_SUPPORT_NXSEMAPHORE_H

#include <semaphore.h>

#include <atomic>
#include <cstdint>

#include "support/nxarray.h"

// An NxArray whose every operation runs under a test-and-set guard word.
class VRN_EXPORT SemArray : public NxArray {
public:
    uint32_t guard = 0;

    void GetSemaphore();
    void FreeSemaphore();
    NxStatus addAtIndex(NxObject* element, uint16_t index);
    NxStatus append(NxObject* element);
    void deleteContents();
    void deleteAtIndex(uint16_t index);
    void removeAtIndex(uint16_t index);
    uint16_t getCount();
    NxObject* getAt(uint16_t index);
    // Removes the element by identity; 1 when it was there.
    int removeElement(const NxObject* element);
};

class NxSemaphore;

// The process's semaphore settings and its live semaphores; one per process
// in per-task slot 11, made by the first semaphore.
class VRN_EXPORT NxSemaphoreInfo : public NxObject {
public:
    enum : uint32_t {
        QUOTA_MASK = 0xFF,
        MESSAGE_BOXES = 0x10000,
        SPIN_ONLY = 0x80000
    };

    NxSemaphoreInfo() = default;
    // Destroys every semaphore still alive.
    ~NxSemaphoreInfo() override;

    uint32_t spinSleep = 0;
    uint32_t spinCount = 0;
    uint32_t semaphoresLeft = 0;
    uint32_t control = 0;
    uint32_t settingsRead = 0;
    SemArray semaphores; // not owning

    // Reads NX_SPIN_COUNT, NX_SPIN_SLEEP and NX_SEMCONTROL.
    void readSettings();
};

class VRN_EXPORT NxSemaphore : public NxObject {
public:
    // previous: the holder word's value before creation (0 or 2). A
    // semaphore without `info` afterwards could not be set up; its creator
    // destroys it.
    NxSemaphore(void** holderWord, uintptr_t previous);
    ~NxSemaphore() override;

    void bosSemaphoreAlloc(void** holderWord, uintptr_t previous);
    void bosSemaphoreFree();
    void bosSpinLock();

    void take();
    // Releases only when the calling thread holds it; 1 when it did.
    int give();

    std::atomic<uint32_t> owner{0};
    uint32_t kind = 0;           // 1 system semaphore, 0 spin lock
    sem_t* handle = nullptr;
    uint32_t spinWord = 0;
    void** holder = nullptr;
    NxSemaphoreInfo* info = nullptr;

private:
    sem_t storage_;
};

// Takes the semaphore of the holder word, creating it first when there is
// none; waits while another thread is creating it. 1 when the lock was
// taken, 0 when no semaphore could be made (the word keeps its old value).
VRN_EXPORT int nxSemaphoreEnter(void** holderWord);
// Gives back a semaphore the calling thread holds; 1 when it did.
VRN_EXPORT int nxSemaphoreExit(void** holderWord);

// The process's NxSemaphoreInfo (made on first use), or null when it cannot
// be allocated.
VRN_EXPORT NxSemaphoreInfo* nxSemaphoreInfo();
// Destroys the NxSemaphoreInfo and every live semaphore (library unload);
// the next semaphore reads the settings again.
VRN_EXPORT void nxReleaseSemaphores();

#endif
