/*
 * Tracks what one ODBC call holds, so that ending the call undoes exactly that, and owns the table
 * of driver locks such calls can take. Each lock taken is remembered in its own member, and a null
 * member means there is nothing to release. beginDiagnostics clears the handle's old records and
 * swaps its list into a per-thread slot; endDiagnostics swaps the former list back. The lock table
 * lives in a per-task slot, from which baseDriverLock hands out pointers into one array.
 */
#include "framework/basehandle.h"

#include <pthread.h>

#include "framework/baselocktable.h"
#include "support/mds.h"
#include "support/ram.h"

namespace {

NxErrorList** currentSlot() {
    return reinterpret_cast<NxErrorList**>(mdsGetPerThreadDataAddress(PTHD_ERROR_LIST));
}

// Enters unless switched off; answers the lock when it was entered.
NxCriticalSection* enterLock(NxCriticalSection* lock) {
    if (!lock || lock->isDisabled())
        return nullptr;
    pthread_mutex_lock(&lock->section);
    return lock;
}

// Leaves a lock this thread entered, even if it was switched off since.
void leaveLock(NxCriticalSection*& held) {
    if (held)
        pthread_mutex_unlock(&held->section);
    held = nullptr;
}

} // namespace

BaseCall::~BaseCall() {
    // beginDiagnostics sets this flag; while it is false, neither the list nor the locks are
    // touched here.
    if (!entered)
        return;
    // After a normal exit these steps find null members and do nothing.
    restoreList();
    releaseStatementLock();
    releaseModeLock();
    releaseGuard();
}

void BaseCall::takeModeLock(NxCriticalSection* lock) {
    // A second take is ignored, since overwriting the member would lose track of the lock already
    // held.
    if (!modeLock_)
        modeLock_ = enterLock(lock);
}
void BaseCall::takeStatementLock(NxCriticalSection* lock) {
    if (!statementLock_)
        statementLock_ = enterLock(lock);
}
void BaseCall::takeGuard(NxCriticalSection* lock) {
    if (!guard_)
        guard_ = enterLock(lock);
}
void BaseCall::releaseStatementLock() {
    leaveLock(statementLock_);
}
void BaseCall::releaseModeLock() {
    leaveLock(modeLock_);
}
void BaseCall::releaseGuard() {
    leaveLock(guard_);
}

void BaseCall::handOverModeLock(NxCriticalSection* lock) {
    // Entering first leaves no gap without a mode lock; a null or disabled `lock` leaves the call
    // holding none.
    NxCriticalSection* entered = enterLock(lock);
    leaveLock(modeLock_);
    modeLock_ = entered;
}

void BaseCall::disableModeLock() {
    // Copied because leaveLock nulls the member.
    NxCriticalSection* lock = modeLock_;
    leaveLock(modeLock_);
    if (lock)
        lock->disable();
}

void BaseCall::installList(BaseErrorList* list) {
    NxErrorList** slot = currentSlot();
    list_ = list;
    savedCurrent_ = *slot;
    if (*slot == list) {
        // Entered again on this thread while current: the list stays current.
        pushed_ = false;
        return;
    }
    // The list's own links are saved before setErrorList, so that restoreList can put them back.
    savedPrevious_ = list->previous;
    savedInstalledAt_ = list->installedAt;
    savedNesting_ = list->nesting;
    NxErrorKeeper::setErrorList(list);
    pushed_ = true;
}

void BaseCall::beginDiagnostics(BaseErrorList* list, uint16_t functionId) {
    entered = true;
    list->listFlags &= ~NxErrorList::MEMORY_ERROR_PENDING;
    list->sqlErrorCursor = 1;
    if (list->count)
        list->deleteRecords();
    installList(list);
    list->currentFunctionId = functionId;
}

SQLRETURN BaseCall::warningsOnlyResult(const BaseErrorList& list, SQLRETURN rc) {
    // Codes other than SQL_SUCCESS pass through unchanged, as does a list that holds more than
    // warnings.
    if (rc == SQL_SUCCESS && list.count && list.getErrorsMix() == MIX_WARNINGS)
        return SQL_SUCCESS_WITH_INFO;
    return rc;
}

void BaseCall::endDiagnostics() {
    BaseErrorList* list = list_;
    restoreList();
    if (list)
        list->resort();
}

void BaseCall::restoreList() {
    if (!list_)
        return;
    // A nested call that found its list already current only forgets it; the outer call does the
    // restoring.
    if (pushed_) {
        *currentSlot() = savedCurrent_;
        list_->previous = savedPrevious_;
        list_->installedAt = savedInstalledAt_;
        list_->nesting = savedNesting_;
    }
    list_ = nullptr;
    pushed_ = false;
}

// ---- the driver lock table (per-task slots 9 and 10) ----

namespace {
bool failNextTable = false;
}

void baseFailNextLockTable() {
    failNextTable = true;
}

NxCriticalSection* baseDriverLock(int32_t driverNumber) {
    auto* table = static_cast<NxCriticalSection*>(mdsGetPerTaskData(PTD_DRIVER_LOCKS));
    if (!table || driverNumber < 0 || driverNumber >= ODBC_DRIVER_COUNT)
        return nullptr;
    return &table[driverNumber];
}

uint32_t baseEnvironmentCount() {
    // The slot's pointer value is itself the count: a stored 3 means three environments, and
    // nothing is dereferenced.
    return static_cast<uint32_t>(
        reinterpret_cast<uintptr_t>(mdsGetPerTaskData(PTD_ENVIRONMENT_COUNT)));
}

// Called under the framework lock by the environment's constructor.
bool baseCreateLockTable() {
    if (mdsGetPerTaskData(PTD_DRIVER_LOCKS))
        return true;
    void* storage = nullptr;
    // Fails once only: the flag is cleared, so the next attempt allocates normally.
    if (failNextTable) {
        failNextTable = false;
        NxErrorKeeper::addMemoryError();
    } else {
        storage = ramAlloc(sizeof(NxCriticalSection) * ODBC_DRIVER_COUNT);
    }
    if (!storage)
        return false;
    auto* table = static_cast<NxCriticalSection*>(storage);
    for (int i = 0; i < ODBC_DRIVER_COUNT; ++i)
        new (&table[i]) NxCriticalSection();
    // Stored only after every lock is constructed, so baseDriverLock cannot return a raw one.
    mdsSetPerTaskData(PTD_DRIVER_LOCKS, table);
    return true;
}

void baseDestroyLockTable() {
    auto* table = static_cast<NxCriticalSection*>(mdsGetPerTaskData(PTD_DRIVER_LOCKS));
    mdsSetPerTaskData(PTD_DRIVER_LOCKS, nullptr);
    if (!table)
        return;
    // The locks were built by placement new, so each needs its destructor run before the storage
    // is freed.
    for (int i = 0; i < ODBC_DRIVER_COUNT; ++i)
        table[i].~NxCriticalSection();
    ramFree(table);
}

std::mutex& baseFrameworkLock() {
    static std::mutex lock;
    return lock;
}
