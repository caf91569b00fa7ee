/*
 * Creates and destroys a statement handle and brackets each ODBC method run on it. After
 * construction, initialize must supply the descriptors before the handle is used. A call then
 * passes through standardEntrance, its own work and standardExit, which settles cancellation, the
 * diagnostic header and the final return code. standardExit must follow even a failed entrance,
 * because the locks are held by then. Another thread can reach a running call through
 * requestCancel, which shares only the cancel lock and flag with it.
 */
#include "framework/basestatement.h"

#include "framework/baseconnection.h"
#include "framework/basedescriptor.h"
#include "framework/baseenv.h"
#include "framework/basesqlstring.h"
#include "support/ram.h"

namespace {

// Verb numbers of the statement text (framework/basesqlstring.h).
constexpr int32_t kVerbDelete = 3, kVerbInsert = 6, kVerbUpdate = 9;

bool isExecute(uint16_t f) {
    return f == SQL_API_SQLEXECDIRECT || f == SQL_API_SQLEXECUTE;
}

// RAII for a lock that may be switched off: entered unless it is, and left
// exactly when it was entered.
class HeldLock {
  public:
    explicit HeldLock(NxCriticalSection& lock) {
        if (!lock.isDisabled()) {
            pthread_mutex_lock(&lock.section);
            held_ = &lock;
        }
    }
    ~HeldLock() { release(); }
    void release() {
        if (held_)
            pthread_mutex_unlock(&held_->section);
        // Forgetting the lock lets standardExit release early: the destructor's second release
        // then does nothing.
        held_ = nullptr;
    }

  private:
    NxCriticalSection* held_ = nullptr;
};

} // namespace

BaseStatement::BaseStatement(BaseConnection* owner)
    : connection(owner), errorList(owner), options(owner->defaultStmtOptions) {
    bool realLocks = (owner->connectionFlags & BaseConnection::APPLICATION_USES_THREADS) &&
                     owner->threadMode == THREAD_SAFE;
    if (!realLocks) {
        statementLock.disable();
        cancelLock.disable();
    }
    connection->appendStatement(this);
}

BaseStatement::~BaseStatement() {
    // What the statement's text and parameters hold; the server's side is
    // gone with the connection or was released by SQLFreeStmt(SQL_DROP).
    continuation.drop();
    delete preparedText;
    ramFree(savedText);
    ramFree(paramStates_);
    deleteCatalogResults();
    releaseCurrentOf();
    // Created after this statement, the child follows it in the
    // connection's list: it is still there.
    delete child;
    releaseDescriptors();
    connection->delStatement(this);
}

NxStatus BaseStatement::initialize() {
    if (initDescriptors() != NX_OK)
        return NX_ERROR;
    // ard is null until initDescriptors succeeds, so the bind type copied from the connection's
    // defaults can reach the descriptor only now.
    ard->bindType = options.rowBindType;
    return NX_OK;
}

// Does not take the statement lock: the running call keeps that until its exit, so waiting for it
// would delay the request until nothing was left to cancel.
void BaseStatement::requestCancel() {
    HeldLock hold(cancelLock);
    cancelRequested.store(1, std::memory_order_release);
}

NxStatus BaseStatement::standardEntrance(BaseCall& call, uint16_t functionId) {
    // Cleared before the locks are waited for, not after, so a request still set once they are
    // held ends the call below with HY008.
    cancelRequested.store(0, std::memory_order_release);
    connection->takeModeLocks(call);
    call.takeStatementLock(&statementLock);
    {
        HeldLock hold(cancelLock);
        currentFunctionId.store(functionId, std::memory_order_release);
    }
    call.beginDiagnostics(&errorList, functionId);
    if (cancelRequested.load(std::memory_order_acquire)) {
        addOdbcError(SQLSTATE_HY008);
        return NX_ERROR;
    }
    return NX_OK;
}

SQLRETURN BaseStatement::standardExit(BaseCall& call, SQLRETURN rc) {
    uint16_t f = errorList.currentFunctionId;
    rc = BaseCall::warningsOnlyResult(errorList, rc);
    HeldLock cancelHold(cancelLock);
    bool odbc2 = connection->env->isOdbc2();
    if (cancelRequested.load(std::memory_order_acquire)) {
        // For an ODBC 2 application a cancelled call fails even if its work succeeded; otherwise
        // the result stands and the request is just dropped.
        if (odbc2) {
            if (cancelDataAtExec() == NX_OK)
                addOdbcError(SQLSTATE_HY008);
            rc = SQL_ERROR;
        }
        cancelRequested.store(0, std::memory_order_release);
    }
    switch (f) {
    case SQL_API_SQLEXECDIRECT:
    case SQL_API_SQLEXECUTE:
        errorList.rowCount = rowCount;
        errorList.setDynamicFunction(verb, objectKind, positioned, procedureCall);
        break;
    case SQL_API_SQLBULKOPERATIONS:
    case SQL_API_SQLPARAMDATA:
    case SQL_API_SQLMORERESULTS:
    case SQL_API_SQLSETPOS:
        errorList.rowCount = rowCount;
        errorList.clearDynamicFunction();
        break;
    default:
        errorList.rowCount = 0;
        errorList.clearDynamicFunction();
        break;
    }
    if (isExecute(f) || f == SQL_API_SQLPARAMDATA || f == SQL_API_SQLMORERESULTS) {
        if (!(connection->cursorCapabilityWord(options.cursorType) & 0x200))
            errorList.cursorRowCount = 0;
    }
    // A DELETE that matches nothing arrives with SQL_SUCCESS and row count 0 and leaves as
    // SQL_NO_DATA; an unknown count of -1 keeps its success.
    if (!odbc2 && (isExecute(f) || f == SQL_API_SQLPARAMDATA) &&
        (verb == kVerbDelete || verb == kVerbInsert || verb == kVerbUpdate) &&
        errorList.rowCount == 0 && (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO))
        rc = SQL_NO_DATA;
    // The next call may get the statement lock at once, but it stores its id under the cancel
    // lock, still held here, so this reset cannot overwrite it.
    currentFunctionId.store(BASE_NO_FUNCTION, std::memory_order_release);
    call.releaseStatementLock();
    cancelHold.release();
    errorList.rowNumberSource = nullptr;
    errorList.columnNumberSource = nullptr;
    call.endDiagnostics();
    call.releaseModeLock();
    call.entered = false;
    if (isExecute(f)) {
        verb = 0;
        objectKind = 0;
    }
    return rc;
}
