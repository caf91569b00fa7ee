// The statement's way back: reset to allocated, close keeping the
// preparation, the cancel work, and the ODBC functions that walk the state
// back or report on the last execution (SQLFreeStmt, SQLCloseCursor,
// SQLCancel, SQLRowCount, SQLMoreResults).
#include "framework/basestatement.h"

#include "framework/baseconnection.h"
#include "framework/basedescriptor.h"
#include "framework/baseenv.h"
#include "framework/basesqlstring.h"
#include "support/ram.h"

namespace {

// The bit is tested against the connection's workArounds word, not stmtFlags, so it does not
// collide with the 0x8 in kResetFlags.
enum : uint32_t { WaRowCountOne = 0x8 };

// stmtFlags a reset clears: CURRENT OF emulation, NeedsReprepare,
// ReturnValueParam, EmulatedOutputParams, ReprepareRequested,
// ServerParamArrays, 0x400, NoRowCountCache.
constexpr uint32_t kResetFlags = 0x1 | 0x8 | 0x20 | 0x40 | 0x80 | 0x200 | 0x400 | 0x1000;

// A range test: it relies on the data-at-execution states standing together in the enum, from
// StateNeedData to StateCanPut. A state inserted between them counts as part of the dialogue.
bool inDataAtExec(int32_t state) {
    return state >= BaseStatement::StateNeedData && state <= BaseStatement::StateCanPut;
}

} // namespace

// Puts the statement in its after-execution state. resultColumns must already describe the new
// result, because it alone decides between StateExecuted and StateCursorOpen. SQLMoreResults calls
// this for each further result.
void BaseStatement::executeFinalize() {
    numRowsCache = -1; // a new result
    positionedRows = -1;
    state = StateExecuted;
    prepFlags &= ~FirstExecute;
    if (resultColumns) {
        position = 0;
        rowInRowset = 0;
        rowsetRows = 0;
        endOfResult = false;
        state = StateCursorOpen;
        makeCursorName(); // a name is a convenience: its lack fails nothing
    }
}

// Goes through all its steps even when one fails and reports the failure at the end, so the
// statement lands in StateAllocated either way. The child statement is reset too, with the same
// dropping value but without keepSavedText.
NxStatus BaseStatement::resetToAllocated(uint16_t dropping, bool keepSavedText) {
    // The dialogue ends first, while the parameters, texts and state are still in place.
    NxStatus status = abandonDataAtExec();
    continuation.drop();
    stmtFlags &= ~AsyncPending;
    if (unbindParams(0) != NX_OK)
        status = NX_ERROR;
    paramCount = 0;
    stmtFlags &= ~kResetFlags;
    hasGroupBy = hasUnion = hasIntersect = hasHaving = hasTableList = 0;
    procedureCall = false;
    positioned = false;
    prepFlags &= ~(ForUpdate | AddedForUpdate);
    releaseCurrentOf();
    if (child && child->resetToAllocated(dropping) != NX_OK)
        status = NX_ERROR;
    if (setToAllocatedState(dropping) != NX_OK)
        status = NX_ERROR;
    deleteCatalogResults();
    deleteResultDescription();
    delete preparedText;
    // Cleared so that a second reset deletes a null pointer, which does nothing.
    preparedText = nullptr;
    paramText.unInitialize();
    if (!keepSavedText) {
        ramFree(savedText);
        savedText = nullptr;
        savedTextLength = 0;
    }
    numRowsCache = -1;
    prepareKind = PreparedByNone;
    state = StateAllocated;
    preparedVerb = preparedObjectKind = 0;
    errorList.cursorRowCount = 0;
    // Undoes changeCursorConcurrency. A cursor asked for with SQL_CONCUR_LOCK and lowered to
    // read-only gets SQL_CONCUR_LOCK back here; 0 then means that nothing is saved.
    if (options.savedConcurrency) {
        options.concurrency = options.savedConcurrency;
        options.savedConcurrency = 0;
    }
    return status;
}

// Unlike resetToAllocated, this leaves preparedText, savedText, prepareKind and a lowered
// concurrency as they are, so the statement can be executed again. The state becomes StatePrepared
// even when a step failed.
NxStatus BaseStatement::closeToPrepared() {
    NxStatus status = abandonDataAtExec();
    if (setToPreparedState() != NX_OK)
        status = NX_ERROR;
    paramText.unInitialize();
    state = StatePrepared;
    numRowsCache = -1;
    return status;
}

// A narrower way back than resetToAllocated: it touches neither prepareKind, the texts nor the
// catalog results itself.
NxStatus BaseStatement::discardPrepared() {
    NxStatus status = unbindParams(0);
    if (setToAllocatedState(0) != NX_OK)
        status = NX_ERROR;
    deleteResultDescription();
    state = StateAllocated;
    return status;
}

// A statement from SQLPrepare returns to StatePrepared and others are reset. One already in
// StatePrepared by another route only gives up its dialogue and keeps the preparation.
NxStatus BaseStatement::cancelDataAtExec() {
    // Each way frees the collected pieces and ends an array's transaction.
    if (prepareKind == PreparedBySQLPrepare)
        return closeToPrepared();
    if (state != StatePrepared)
        return resetToAllocated(0);
    return abandonDataAtExec();
}

// Lowers an updatable cursor to read-only when no result column can be written, and warns about
// it. ODBC 2 applications and results without a description or columns are left alone.
NxStatus BaseStatement::changeCursorConcurrency() {
    if (connection->env->isOdbc2() || !resultDescribed || !resultColumns ||
        options.concurrency == SQL_CONCUR_READ_ONLY)
        return NX_OK;
    // With MULTI_TABLE_UPDATABLE a table list is no obstacle, so the columns decide.
    bool singleTable = !hasTableList || (connection->connectionFlags & BaseConnection::MULTI_TABLE_UPDATABLE);
    if (!hasGroupBy && !hasUnion && !hasIntersect && singleTable) {
        // One column that is writable, or whose updatability is unknown, keeps the requested
        // concurrency. Counting starts at 1 because record 0 is the bookmark.
        for (uint16_t c = 1; c <= resultColumns; ++c) {
            BaseIRDRecord* r = irdRecord(c);
            if (r && (r->updatable == SQL_ATTR_WRITE || r->updatable == SQL_ATTR_READWRITE_UNKNOWN))
                return NX_OK;
        }
    }
    // A second call cannot overwrite the saved value: it finds SQL_CONCUR_READ_ONLY and returns at
    // the top.
    options.savedConcurrency = options.concurrency;
    options.concurrency = SQL_CONCUR_READ_ONLY;
    addOdbcWarning(9);
    return NX_OK;
}

NxStatus BaseStatement::allocArrays(uint16_t count, uint16_t which) {
    // Only grows, and a missing descriptor counts as done. Record 0 is included in records.count,
    // so for a count of 5 six records are enough, while five still lead to setCount(5).
    auto grow = [count](BaseDescriptor* d) {
        return !d || d->records.count > count ? NX_OK : d->setCount(count);
    };
    if ((which & ArraysIRD) && grow(ird) != NX_OK)
        return NX_ERROR;
    if ((which & ArraysARD) && grow(ard) != NX_OK)
        return NX_ERROR;
    if ((which & ArraysParams) && (grow(apd) != NX_OK || grow(ipd) != NX_OK))
        return NX_ERROR;
    return NX_OK;
}

// A negative numRowsCache means unknown, so a count of 0 is a valid cached answer. With
// NoRowCountCache set, getNumRows is asked on each call.
NxStatus BaseStatement::getCachedNumRows(SQLULEN* rows) {
    if (numRowsCache >= 0 && !(stmtFlags & NoRowCountCache)) {
        *rows = static_cast<SQLULEN>(numRowsCache);
        return NX_OK;
    }
    if (getNumRows(rows) != NX_OK)
        return NX_ERROR;
    numRowsCache = static_cast<int64_t>(*rows);
    return NX_OK;
}

NxStatus BaseStatement::enterCatalogFunction() {
    // A repeated call of a pending catalog function must find its statement untouched, so nothing
    // is checked or reset.
    if (stmtFlags & AsyncPending)
        return NX_OK;
    if (state == StateCursorOpen) {
        addOdbcError(SQLSTATE_24000);
        return NX_ERROR;
    }
    // Any earlier preparation is lost here, even one made by SQLPrepare.
    if (state != StateAllocated && resetToAllocated(0) != NX_OK)
        return NX_ERROR;
    // Set after the reset, which would put it back to PreparedByNone.
    prepareKind = PreparedByCatalog;
    return NX_OK;
}

// ---- ODBC functions ----

SQLRETURN BaseStatement::SQLRowCount(SQLLEN* rows) {
    return runCall(SQL_API_SQLROWCOUNT, [&]() -> SQLRETURN {
        if (!rows)
            return SQL_SUCCESS;
        // A result with columns reports positionedRows, which executeFinalize sets to -1, and not
        // the number of rows in the result. Without columns, an unknown count of -1 becomes 1
        // under the workaround.
        if (resultColumns)
            *rows = positionedRows;
        else if (rowCount == -1 && (connection->workArounds & WaRowCountOne))
            *rows = 1;
        else
            *rows = rowCount;
        return SQL_SUCCESS;
    });
}

SQLRETURN BaseStatement::SQLMoreResults() {
    return runCall(SQL_API_SQLMORERESULTS, [&]() -> SQLRETURN {
        bool resuming = stmtFlags & AsyncPending;
        // A resumed call passes whatever the state is, since its first call was already admitted.
        if (!resuming && state != StateExecuted && state != StateCursorOpen)
            return SQL_NO_DATA;
        // Stays 1 for a catalog function, which has just one result; otherwise moreResults sets
        // it.
        uint16_t noMore = 1;
        if (prepareKind != PreparedByCatalog) {
            if (moreResults(&noMore) != NX_OK)
                return SQL_ERROR;
            if (stmtFlags & AsyncPending)
                return SQL_STILL_EXECUTING;
        }
        if (noMore) {
            rowCount = 0;
            // The end of the results closes the statement just as SQL_CLOSE does, so a prepared
            // one can be executed again.
            NxStatus closed = prepareKind == PreparedBySQLPrepare ? closeToPrepared() : resetToAllocated(0);
            return closed == NX_OK ? SQL_NO_DATA : SQL_ERROR;
        }
        if (getServerRowCount(&rowCount) != NX_OK)
            return SQL_ERROR;
        executeFinalize();
        return SQL_SUCCESS;
    });
}

SQLRETURN BaseStatement::SQLCloseCursor() {
    return runCall(SQL_API_SQLCLOSECURSOR, [&]() -> SQLRETURN {
        // Stricter than SQLFreeStmt with SQL_CLOSE, which accepts a statement without an open
        // cursor; here that is error 24000.
        if ((state != StateExecuted && state != StateCursorOpen) || !resultDescribed || !resultColumns) {
            addOdbcError(SQLSTATE_24000);
            return SQL_ERROR;
        }
        NxStatus closed = prepareKind == PreparedBySQLPrepare ? closeToPrepared() : resetToAllocated(0);
        return closed == NX_OK ? SQL_SUCCESS : SQL_ERROR;
    });
}

SQLRETURN BaseStatement::SQLFreeStmt(SQLUSMALLINT option) {
    // SQL_DROP does its own entrance and exit instead of using runCall, because the object must
    // outlive standardExit. It is deleted even when the entrance or the reset fails, and after
    // that only the local rc may be used.
    if (option == SQL_DROP) {
        // The statement is gone after the exit step.
        BaseCall call;
        SQLRETURN rc = SQL_ERROR;
        if (standardEntrance(call, SQL_API_SQLFREESTMT) == NX_OK)
            rc = baseProtected([&] { return resetToAllocated(1) == NX_OK ? SQL_SUCCESS : SQL_ERROR; });
        rc = standardExit(call, rc);
        delete this;
        return rc;
    }
    return runCall(SQL_API_SQLFREESTMT, [&]() -> SQLRETURN {
        NxStatus status = NX_OK;
        switch (option) {
        case SQL_CLOSE:
            status = prepareKind == PreparedBySQLPrepare ? closeToPrepared() : resetToAllocated(0);
            break;
        case SQL_UNBIND:
            status = unbindFlds();
            if (ard) {
                // Starts at 0 so that the bookmark binding is cleared too, before the count drops
                // to 0.
                for (uint32_t c = 0; c < ard->records.count; ++c)
                    ard->record(c)->dataPtr = nullptr;
                if (ard->setCount(0) != NX_OK)
                    status = NX_ERROR;
            }
            bindingsChanged = true;
            boundCount = 0;
            break;
        case SQL_RESET_PARAMS:
            status = unbindParams(1);
            if (apd) {
                for (uint32_t n = 0; n < apd->records.count; ++n) {
                    BaseRecord* r = apd->record(n);
                    r->dataPtr = nullptr;
                    r->octetLengthPtr = nullptr;
                    r->indicatorPtr = nullptr;
                }
                if (apd->setCount(0) != NX_OK)
                    status = NX_ERROR;
            }
            // The IPD keeps its records and loses only the parameter types; record 0 describes no
            // parameter.
            if (ipd)
                for (uint32_t n = 1; n < ipd->records.count; ++n)
                    static_cast<BaseIPDRecord*>(ipd->record(n))->parameterType = 0;
            break;
        default:
            addOdbcError(SQLSTATE_HY092);
            return SQL_ERROR;
        }
        return status == NX_OK ? SQL_SUCCESS : SQL_ERROR;
    });
}

SQLRETURN BaseStatement::SQLCancel() {
    bool odbc2 = connection->env->isOdbc2();
    BaseCall call;
    if (odbc2 && !(connection->connectionFlags & BaseConnection::CANCEL_WITHOUT_MODE_LOCKS))
        connection->takeModeLocks(call);
    // Decides between two ways: a busy statement is only signalled, while an idle one is changed
    // under the locks.
    bool idle = currentFunctionId.load(std::memory_order_acquire) == BASE_NO_FUNCTION;
    if (!idle) {
        // A call runs on another thread: it sees the flag at its exit step.
        requestCancel();
        // The statement lock is not taken on this way: the running call holds it, and waiting for
        // it would delay the cancel until that call had ended.
        cancelServerOp();
        call.releaseModeLock();
        return SQL_SUCCESS;
    }
    // Nothing runs, or an asynchronous call waits to be resumed: the cancel
    // changes the statement, so it holds the locks a call would hold.
    connection->takeModeLocks(call);
    call.takeStatementLock(&statementLock);
    call.takeGuard(&cancelLock);
    // The flag and the function id change together under cancelLock. From here another thread's
    // SQLCancel finds the statement busy and only signals.
    cancelRequested.store(1, std::memory_order_release);
    currentFunctionId.store(SQL_API_SQLCANCEL, std::memory_order_release);
    call.releaseGuard();
    call.beginDiagnostics(&errorList, SQL_API_SQLCANCEL);
    SQLRETURN rc = baseProtected([&]() -> SQLRETURN {
        if (stmtFlags & AsyncPending) {
            // The call stays pending: the application calls the function
            // again until it stops answering SQL_STILL_EXECUTING, and that
            // call tells how it ended (HY008 when the cancel was in time).
            // The Driver Manager holds every other call back until then.
            return cancelAsyncOp() == NX_OK ? SQL_SUCCESS : SQL_ERROR;
        }
        // ODBC 2 treats a cancel between calls as SQL_CLOSE; for every
        // application it ends a data-at-execution dialogue.
        if (odbc2 || inDataAtExec(state)) {
            if (cancelDataAtExec() != NX_OK)
                return SQL_ERROR;
            addOdbcWarning(12);
            return SQL_SUCCESS_WITH_INFO;
        }
        return SQL_SUCCESS;
    });
    call.takeGuard(&cancelLock);
    // Cleared before the id says idle again, so that the next call does not inherit this cancel.
    cancelRequested.store(0, std::memory_order_release);
    currentFunctionId.store(BASE_NO_FUNCTION, std::memory_order_release);
    call.releaseGuard();
    // Computed while the statement lock is still held, because another call could change errorList
    // after its release.
    rc = BaseCall::warningsOnlyResult(errorList, rc);
    call.releaseStatementLock();
    call.endDiagnostics();
    call.releaseModeLock();
    call.entered = false;
    return rc;
}
