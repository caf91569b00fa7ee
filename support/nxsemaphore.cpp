/*
 * Creates locks on demand behind a word that the user keeps. nxSemaphoreEnter claims the word with
 * a compare-and-swap, constructs an NxSemaphore, publishes its address and takes it; later callers
 * find the address and go straight to take, and nxSemaphoreExit goes through the same word to
 * give. The semaphores share one NxSemaphoreInfo, itself created by a compare-and-swap on a
 * per-task slot, which holds the spin settings, the system semaphore quota and the list of live
 * semaphores. The guard word of that list protects the quota count as well.
 */
#include "support/nxsemaphore.h"

#include <sched.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/bos.h"
#include "support/mds.h"
#include "support/nxdiagnostic.h"
#include "support/ram.h"

namespace {

// No aligned object has address 1 or 2, so one word can hold either a state or a pointer.
constexpr uintptr_t kEmpty = 0;
constexpr uintptr_t kCreating = 1;
constexpr uintptr_t kEmptyResetting = 2;

// A setting that is unset, empty or not a decimal number counts as absent.
bool readDecimalSetting(const char* name, uint32_t& value) {
    const char* text = bosGetEnv(name);
    if (!text || !*text)
        return false;
    uint32_t parsed = 0;
    // Parsing stops at the first character that is not a digit, so "12ms" reads as 12. A number
    // too large for 32 bits reports an error and leaves the caller's default in place.
    auto [end, error] = std::from_chars(text, text + std::strlen(text), parsed);
    if (error != std::errc() || end == text)
        return false;
    value = parsed;
    return true;
}

void waitAMoment(uint32_t milliseconds) {
    if (milliseconds == 0)
        sched_yield();
    else
        usleep(milliseconds * 1000u);
}

std::atomic_ref<void*> infoSlot() {
    return std::atomic_ref<void*>(*mdsGetPerTaskDataAddress(PTD_SEMAPHORE_INFO));
}

void diagnose(const NxSemaphoreInfo* info, const char* text) {
    if (info->control & NxSemaphoreInfo::MESSAGE_BOXES)
        nxDiagnosticBox("Semaphore", text);
}

} // namespace

// Spins without yielding, so the guard should cover only short steps. It is not recursive: a
// thread that takes it twice spins forever.
void SemArray::GetSemaphore() {
    while (!bosMemLock(&guard)) {
    }
}

void SemArray::FreeSemaphore() { bosMemUnLock(&guard); }

NxStatus SemArray::addAtIndex(NxObject* element, uint16_t index) {
    GetSemaphore();
    NxStatus status = NxArray::addAtIndex(element, index);
    FreeSemaphore();
    return status;
}

NxStatus SemArray::append(NxObject* element) {
    GetSemaphore();
    // count is read after the guard is taken; read earlier, two threads could append at the same
    // index.
    NxStatus status = NxArray::addAtIndex(element, count);
    FreeSemaphore();
    return status;
}

void SemArray::deleteContents() {
    GetSemaphore();
    NxArray::deleteContents();
    FreeSemaphore();
}

void SemArray::deleteAtIndex(uint16_t index) {
    GetSemaphore();
    NxArray::deleteAtIndex(index);
    FreeSemaphore();
}

void SemArray::removeAtIndex(uint16_t index) {
    GetSemaphore();
    NxArray::removeAtIndex(index);
    FreeSemaphore();
}

uint16_t SemArray::getCount() {
    GetSemaphore();
    uint16_t n = static_cast<uint16_t>(count);
    FreeSemaphore();
    return n;
}

NxObject* SemArray::getAt(uint16_t index) {
    GetSemaphore();
    // An index made stale by another thread's removal gives null instead of a read past the end.
    NxObject* element = index < count ? NxArray::getAt(index) : nullptr;
    FreeSemaphore();
    return element;
}

int SemArray::removeElement(const NxObject* element) {
    GetSemaphore();
    int found = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (items[i] == element) {
            // The base class version is called because the guard is already held; SemArray's own
            // removeAtIndex would wait for it forever.
            NxArray::removeAtIndex(i);
            found = 1;
            break;
        }
    }
    FreeSemaphore();
    return found;
}

NxSemaphoreInfo::~NxSemaphoreInfo() {
    // Each semaphore takes itself out of the list as it goes.
    for (uint16_t n = semaphores.getCount(); n > 0; n = semaphores.getCount())
        delete semaphores.getAt(static_cast<uint16_t>(n - 1));
}

void NxSemaphoreInfo::readSettings() {
    spinCount = 25;
    readDecimalSetting("NX_SPIN_COUNT", spinCount);
    spinSleep = 0;
    readDecimalSetting("NX_SPIN_SLEEP", spinSleep);
    uint32_t value = 0;
    readDecimalSetting("NX_SEMCONTROL", value);
    // The low byte is the quota and the higher bits are mode flags. For example 65539 is 0x10003:
    // message boxes on and a quota of three system semaphores. A quota of 0 means no limit.
    control |= value & ~QUOTA_MASK;
    control |= value & QUOTA_MASK;
    semaphoresLeft = value & QUOTA_MASK;
    settingsRead = 1;
    if (control & MESSAGE_BOXES) {
        char text[200];
        std::snprintf(text, sizeof text, "%s: %s\r\n%s: %u\r\n%s: %u\r\n%s: %u\r\n", "Mode",
                      (control & SPIN_ONLY) ? "spin locks only" : "semaphores", "Quota",
                      control & QUOTA_MASK, "Spin count", spinCount ? spinCount : 1, "Spin sleep",
                      spinSleep);
        nxDiagnosticBox("Semaphore settings", text);
    }
}

NxSemaphoreInfo* nxSemaphoreInfo() {
    std::atomic_ref<void*> slot = infoSlot();
    for (;;) {
        // Acquire pairs with the release store below, so a thread that sees the pointer also sees
        // the settings already read.
        void* current = slot.load(std::memory_order_acquire);
        if (current && current != reinterpret_cast<void*>(kCreating))
            return static_cast<NxSemaphoreInfo*>(current);
        if (!current && slot.compare_exchange_strong(current, reinterpret_cast<void*>(kCreating))) {
            NxSemaphoreInfo* info = new NxSemaphoreInfo;
            if (info)
                info->readSettings();
            // Published complete; on failure the slot is empty again.
            slot.store(info, std::memory_order_release);
            return info;
        }
        sched_yield(); // another thread is creating it
    }
}

void nxReleaseSemaphores() {
    std::atomic_ref<void*> slot = infoSlot();
    // Emptying the slot in one atomic step keeps two callers from destroying the same object.
    void* current = slot.exchange(nullptr, std::memory_order_acq_rel);
    if (current && current != reinterpret_cast<void*>(kCreating))
        delete static_cast<NxSemaphoreInfo*>(current);
}

NxSemaphore::NxSemaphore(void** holderWord, uintptr_t previous) {
    bosSemaphoreAlloc(holderWord, previous);
}

NxSemaphore::~NxSemaphore() { bosSemaphoreFree(); }

void NxSemaphore::bosSemaphoreAlloc(void** holderWord, uintptr_t previous) {
    holder = (holderWord && previous == kEmptyResetting) ? holderWord : nullptr;
    info = nxSemaphoreInfo();
    if (!info)
        return;
    bool wantSystem = false;
    // semaphoresLeft is shared by all creating threads, so it is tested and lowered under the
    // list's guard. With a quota of 2 and nothing freed meanwhile, the third creation finds 0 and
    // becomes a spin lock.
    info->semaphores.GetSemaphore();
    if (!(info->control & NxSemaphoreInfo::SPIN_ONLY)) {
        if ((info->control & NxSemaphoreInfo::QUOTA_MASK) == 0) {
            wantSystem = true;
        } else if (info->semaphoresLeft > 0) {
            --info->semaphoresLeft;
            wantSystem = true;
        }
    }
    info->semaphores.FreeSemaphore();
    if (wantSystem && sem_init(&storage_, 0, 1) == 0) {
        handle = &storage_;
        kind = 1;
    } else {
        if (wantSystem) { // the quota place was not used
            info->semaphores.GetSemaphore();
            ++info->semaphoresLeft;
            info->semaphores.FreeSemaphore();
        }
        kind = 0;
        spinWord = 0;
    }
    diagnose(info, kind ? "A system semaphore was created." : "A spin lock was created.");
    if (info->semaphores.append(this) != NX_OK) {
        // Could not be listed: unusable.
        if (kind == 1)
            sem_destroy(handle);
        handle = nullptr;
        kind = 0;
        // A null info tells nxSemaphoreEnter that the setup failed, and makes bosSemaphoreFree
        // return at once.
        info = nullptr;
        holder = nullptr;
    }
}

void NxSemaphore::bosSemaphoreFree() {
    if (!info)
        return;
    diagnose(info, kind ? "A system semaphore is freed." : "A spin lock is freed.");
    if (kind == 1) {
        sem_destroy(handle);
        handle = nullptr;
        if (info->control != 0) {
            info->semaphores.GetSemaphore();
            ++info->semaphoresLeft;
            info->semaphores.FreeSemaphore();
        }
    }
    info->semaphores.removeElement(this);
    // The word is reset last, when the semaphore is already off the list, because from then on
    // another thread may create a new one through it.
    if (holder)
        std::atomic_ref<void*>(*holder).store(reinterpret_cast<void*>(kEmptyResetting),
                                              std::memory_order_release);
}

// With the defaults of 25 and 0 this makes 25 tries between yields. A spin count of 0 is taken as
// 1, so that each round tries at least once.
void NxSemaphore::bosSpinLock() {
    uint32_t rounds = info->spinCount ? info->spinCount : 1;
    for (;;) {
        for (uint32_t i = 0; i < rounds; ++i) {
            if (bosMemLock(&spinWord)) {
                owner.store(nxCurrentThreadId(), std::memory_order_relaxed);
                return;
            }
        }
        waitAMoment(info->spinSleep);
    }
}

void NxSemaphore::take() {
    if (kind == 1) {
        while (sem_wait(handle) != 0) {
            // interrupted by a signal: wait again
        }
        owner.store(nxCurrentThreadId(), std::memory_order_relaxed);
    } else {
        bosSpinLock();
    }
}

int NxSemaphore::give() {
    // Relaxed order is enough here: a thread can find its own id only if it stored it itself.
    if (owner.load(std::memory_order_relaxed) != nxCurrentThreadId())
        return 0;
    // Cleared while the lock is still held; done later, it could wipe out the id of the next
    // thread to take it.
    owner.store(0, std::memory_order_relaxed);
    if (kind == 1)
        sem_post(handle);
    else
        bosMemUnLock(&spinWord);
    return 1;
}

int nxSemaphoreEnter(void** holderWord) {
    std::atomic_ref<void*> word(*holderWord);
    NxSemaphore* semaphore = nullptr;
    for (;;) {
        void* value = word.load(std::memory_order_acquire);
        uintptr_t raw = reinterpret_cast<uintptr_t>(value);
        if (raw == kEmpty || raw == kEmptyResetting) {
            if (!word.compare_exchange_strong(value, reinterpret_cast<void*>(kCreating)))
                continue;
            semaphore = new NxSemaphore(holderWord, raw);
            if (semaphore && !semaphore->info) {
                delete semaphore;
                semaphore = nullptr;
            }
            if (!semaphore) {
                // value still holds what the word was before the swap, 0 or 2, so a later call can
                // try the creation again.
                word.store(value, std::memory_order_release);
                return 0;
            }
            // From here on other threads can take the semaphore, so the creator competes for it in
            // take like everyone else.
            word.store(semaphore, std::memory_order_release);
            break;
        }
        if (raw == kCreating) {
            sched_yield(); // wait until the address is published
            continue;
        }
        semaphore = static_cast<NxSemaphore*>(value);
        break;
    }
    semaphore->take();
    return 1;
}

int nxSemaphoreExit(void** holderWord) {
    void* value = std::atomic_ref<void*>(*holderWord).load(std::memory_order_acquire);
    uintptr_t raw = reinterpret_cast<uintptr_t>(value);
    if (raw == kEmpty || raw == kCreating || raw == kEmptyResetting)
        return 0;
    return static_cast<NxSemaphore*>(value)->give();
}
