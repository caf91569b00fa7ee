// What every handle's call protocol shares: driver numbers, thread modes,
// the driver lock table, and BaseCall, the record of one call that the
// entrance step fills and the exit step reads.
//
// A framework method that implements an ODBC function is written as
//
//     BaseCall call;
//     if (standardEntrance(call, SQL_API_SQLEXECDIRECT) != NX_OK)
//         return standardExit(call, SQL_ERROR);
//     SQLRETURN rc = baseProtected([&] { ...work...; return SQL_SUCCESS; });
//     return standardExit(call, rc);
//
// The entrance records in `call` exactly which locks it took and which list
// was current before; the exit releases exactly those, so a thread mode
// changed during the call, or locks switched off by another thread meanwhile,
// never leave a lock held or release one that is not held. Should a call end
// without its exit step, BaseCall's destructor undoes what the entrance did.
#ifndef KES_FRAMEWORK_BASEHANDLE_H
#define KES_FRAMEWORK_BASEHANDLE_H

#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <new>

#include "framework/baseerror.h"
#include "support/nxlock.h"

// The framework's driver numbers: one driver lock each.
enum OdbcDriverNumber : int32_t { ODBC_DRIVER_SERVER = 17, ODBC_DRIVER_COUNT = 23 };

enum BaseThreadMode : int32_t {
    THREAD_SAFE = 0,           // no mode lock
    THREAD_PER_CONNECTION = 1, // the connection lock
    THREAD_PER_DRIVER = 2      // the driver lock of the environment's driver number
};

// A statement's current function id outside calls.
constexpr uint16_t BASE_NO_FUNCTION = 0xFFFF;

class VRN_EXPORT BaseCall {
  public:
    BaseCall() = default;
    ~BaseCall();
    BaseCall(const BaseCall&) = delete;
    BaseCall& operator=(const BaseCall&) = delete;

    // Enters the lock unless it is switched off, and remembers that it did.
    void takeModeLock(NxCriticalSection* lock);
    void takeStatementLock(NxCriticalSection* lock);
    void takeGuard(NxCriticalSection* lock);
    // Leaves what was taken, in reverse order of taking.
    void releaseStatementLock();
    void releaseModeLock();
    void releaseGuard();
    // Leaves the mode lock this call holds and switches it off (locking is
    // being turned off for the process).
    void disableModeLock();
    NxCriticalSection* heldModeLock() const { return modeLock_; }
    // Hands the call over to another mode lock: enters `lock` (unless it is
    // switched off), then leaves the one held, so the call ends holding
    // and releasing the new one.
    void handOverModeLock(NxCriticalSection* lock);

    // Makes the list the thread's current list, remembering what it replaces.
    void installList(BaseErrorList* list);
    // The inverse of installList.
    void restoreList();

    // What every entrance does with the handle's diagnostics: the previous
    // call's records go, and the list becomes the thread's current list for
    // this function.
    void beginDiagnostics(BaseErrorList* list, uint16_t functionId);
    // What every exit does: warnings alone turn SQL_SUCCESS into
    // SQL_SUCCESS_WITH_INFO. Returns the adjusted code.
    static SQLRETURN warningsOnlyResult(const BaseErrorList& list, SQLRETURN rc);
    // Ends the call's use of the list: the previous current list comes back
    // and the records are put in their reading order.
    void endDiagnostics();

    bool entered = false;

  private:
    NxCriticalSection* guard_ = nullptr;
    NxCriticalSection* modeLock_ = nullptr;
    NxCriticalSection* statementLock_ = nullptr;
    BaseErrorList* list_ = nullptr;
    bool pushed_ = false;
    NxErrorList* savedCurrent_ = nullptr;
    NxErrorList* savedPrevious_ = nullptr;
    void** savedInstalledAt_ = nullptr;
    uint32_t savedNesting_ = 0;
};

// Runs a method's work so that no C++ exception leaves it: running out of
// memory becomes the memory error, anything else HY000; both SQL_ERROR.
template <typename Work> SQLRETURN baseProtected(Work&& work) noexcept {
    try {
        return work();
    } catch (const std::bad_alloc&) {
        NxErrorKeeper::addMemoryError();
    } catch (...) {
        addOdbcError(SQLSTATE_HY000);
    }
    return SQL_ERROR;
}

// The driver lock of a driver number, or null when there is no table (no
// environment) or the number is out of range.
VRN_EXPORT NxCriticalSection* baseDriverLock(int32_t driverNumber);
// The number of live environments (per-task slot 9).
VRN_EXPORT uint32_t baseEnvironmentCount();

// For tests only: the next lock table cannot be allocated.
VRN_EXPORT void baseFailNextLockTable();

#endif
