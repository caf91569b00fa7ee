// The statement handle's members and operations that the call protocol
// reads: the cancel flag and its lock, the statement lock, the state, the
// row count and what the statement text said (verb, object kind, positioned,
// procedure call).
#ifndef KES_FRAMEWORK_BASESTATEMENT_H
#define KES_FRAMEWORK_BASESTATEMENT_H

#include <atomic>

#include "framework/basehandle.h"
#include "support/nxlist.h"
#include "support/nxstring.h"

class BaseConnection;

class VRN_EXPORT BaseStatement : public NxNode {
  public:
    BaseConnection* connection;
    BaseErrorList errorList;
    // SQL_API_* of the running function; BASE_NO_FUNCTION outside calls.
    // Written under the cancel lock.
    std::atomic<uint16_t> currentFunctionId{BASE_NO_FUNCTION};
    // Real only for a ThreadSafe connection whose application uses threads;
    // otherwise both are switched off from the start.
    NxCriticalSection statementLock;
    NxCriticalSection cancelLock;
    std::atomic<uint32_t> cancelRequested{0};

    int32_t state = 0; // statement state (0 allocated ... 6 cursor open)
    SQLULEN cursorType = SQL_CURSOR_FORWARD_ONLY;
    SQLLEN rowCount = 0;     // of the last operation
    int32_t verb = 0;        // NxSqlVerb of the statement text
    int32_t objectKind = 0;  // of a CREATE or DROP: 1 table, 2 index, 3 view
    bool positioned = false; // WHERE CURRENT OF
    bool procedureCall = false;
    // The cursor's name (SQLSetCursorName, or the driver's); text null until
    // the statement has one. Positioned statements find their cursor by it.
    NxString cursorName;

    // Links itself into the connection's list.
    explicit BaseStatement(BaseConnection* connection);
    ~BaseStatement() override;

    // The cancel work that an ODBC 2 cancel during a call asks for: releases
    // pending data-at-execution buffers and closes the cursor. The framework
    // has nothing pending to release here and succeeds.
    virtual NxStatus cancelDataAtExec();
    // A hook for drivers; the framework's succeeds.
    virtual NxStatus initialize();

    NxStatus standardEntrance(BaseCall& call, uint16_t functionId);
    SQLRETURN standardExit(BaseCall& call, SQLRETURN rc);

    // Sets the cancel-requested flag under the cancel lock (SQLCancel from
    // any thread); the running call sees it at its exit step.
    void requestCancel();

    // SQL_CLOSE, SQL_UNBIND and SQL_RESET_PARAMS release what the statement
    // holds; SQL_DROP destroys the statement (this object is gone when it
    // returns).
    virtual SQLRETURN SQLFreeStmt(SQLUSMALLINT option);
};

#endif
