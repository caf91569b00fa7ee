/*
 * Counts the environments of the process and serves the ODBC environment calls. The constructor
 * and destructor change the count under baseFrameworkLock(), which ties the driver lock table's
 * life to it. Calls that report diagnostics run between standardEntrance and standardExit, which
 * hold the environment's guard throughout. Connections join and leave the list under the same
 * guard, so other threads cannot change it while SQLTransact walks it.
 */
#include "framework/baseenv.h"

#include "framework/baseconnection.h"
#include "framework/baselocktable.h"
#include "support/mds.h"

namespace {
void setEnvironmentCount(uint32_t n) {
    // The number itself is stored in the pointer-sized slot, so there is nothing to allocate or
    // free.
    mdsSetPerTaskData(PTD_ENVIRONMENT_COUNT, reinterpret_cast<void*>(uintptr_t{n}));
}
} // namespace

BaseEnv::BaseEnv(int32_t number) : errorList(nullptr), driverNumber(number) {
    std::lock_guard<std::mutex> hold(baseFrameworkLock());
    // The first environment makes the table; without it no environment is
    // made, so the count never covers a missing table.
    if (baseEnvironmentCount() == 0 && !baseCreateLockTable())
        return;
    setEnvironmentCount(baseEnvironmentCount() + 1);
    registered_ = true;
}

BaseEnv::~BaseEnv() {
    // An unregistered environment was never counted; going on would take away another
    // environment's share. create() relies on this when it deletes a failed one.
    if (!registered_)
        return;
    std::lock_guard<std::mutex> hold(baseFrameworkLock());
    uint32_t count = baseEnvironmentCount();
    setEnvironmentCount(count - 1);
    // `count` is the value before the decrement. With two environments, the first to go reads 2
    // and leaves the table; the second reads 1, stores 0 and destroys it.
    if (count == 1)
        baseDestroyLockTable();
}

BaseEnv* BaseEnv::create(int32_t number) {
    auto* env = new BaseEnv(number);
    if (env && !env->isRegistered()) {
        delete env;
        return nullptr;
    }
    return env;
}

NxStatus BaseEnv::initialize() {
    return NX_OK;
}

NxStatus BaseEnv::standardEntrance(BaseCall& call, uint16_t functionId) {
    call.takeGuard(&guard);
    call.beginDiagnostics(&errorList, functionId);
    return NX_OK;
}

SQLRETURN BaseEnv::standardExit(BaseCall& call, SQLRETURN rc) {
    // The result is worked out from errorList before the guard is released, because another
    // thread's call may then refill the list.
    rc = BaseCall::warningsOnlyResult(errorList, rc);
    call.endDiagnostics();
    call.releaseGuard();
    call.entered = false;
    return rc;
}

SQLRETURN BaseEnv::SQLGetEnvAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER, SQLINTEGER*) {
    BaseCall call;
    if (standardEntrance(call, SQL_API_SQLGETENVATTR) != NX_OK)
        return standardExit(call, SQL_ERROR);
    SQLINTEGER answer = 0;
    switch (attribute) {
    case SQL_ATTR_ODBC_VERSION:
        answer = isOdbc2() ? SQL_OV_ODBC2 : SQL_OV_ODBC3;
        break;
    case SQL_ATTR_OUTPUT_NTS:
        answer = SQL_TRUE;
        break;
    case SQL_ATTR_CONNECTION_POOLING:
        answer = SQL_CP_OFF;
        break;
    case SQL_ATTR_CP_MATCH:
        answer = SQL_CP_STRICT_MATCH;
        break;
    default:
        answer = 0;
        break;
    }
    if (value)
        *static_cast<SQLINTEGER*>(value) = answer;
    return standardExit(call, SQL_SUCCESS);
}

SQLRETURN BaseEnv::SQLSetEnvAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER) {
    BaseCall call;
    if (standardEntrance(call, SQL_API_SQLSETENVATTR) != NX_OK)
        return standardExit(call, SQL_ERROR);
    if (attribute == SQL_ATTR_ODBC_VERSION) {
        // The integer travels in the pointer argument itself and is not dereferenced. Values other
        // than SQL_OV_ODBC2 select ODBC 3 behaviour.
        if (reinterpret_cast<intptr_t>(value) == SQL_OV_ODBC2)
            flags |= ODBC2;
        else
            flags &= ~ODBC2;
    }
    return standardExit(call, SQL_SUCCESS);
}

void BaseEnv::appendConnection(BaseConnection* connection) {
    BaseCall call;
    call.takeGuard(&guard);
    connections.append(connection);
    ++connectionCount;
    call.releaseGuard();
}

void BaseEnv::delConnection(BaseConnection* connection) {
    BaseCall call;
    call.takeGuard(&guard);
    connections.unlink(connection);
    --connectionCount;
    call.releaseGuard();
}

SQLRETURN BaseEnv::SQLTransact(SQLUSMALLINT completion) {
    BaseCall call;
    if (standardEntrance(call, SQL_API_SQLTRANSACT) != NX_OK)
        return standardExit(call, SQL_ERROR);
    SQLRETURN rc = baseProtected([&]() -> SQLRETURN {
        SQLRETURN result = SQL_SUCCESS;
        NxNode* node = connections.first();
        // An environment without connections succeeds.
        for (uint32_t i = 0; node && i < connections.count; ++i, node = node->next) {
            // One failure makes the result an error; the others still end.
            if (static_cast<BaseConnection*>(node)->endTransactionOfConnection(completion) != NX_OK)
                result = SQL_ERROR;
        }
        return result;
    });
    return standardExit(call, rc);
}
