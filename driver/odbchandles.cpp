// Entry points of handle allocation and release, and of transactions:
// SQLAllocHandle (with the connection cache), SQLFreeHandle, SQLFreeStmt
// and SQLEndTran.
#include <sql.h>
#include <sqlext.h>

#include <mutex>

#include "driver/odbcdesc.h"
#include "driver/vrnconnection.h"
#include "driver/vrnmodule.h"
#include "driver/vrnstatement.h"
#include "framework/baseenv.h"
#include "framework/connectdiag.h"
#include "support/mds.h"

namespace {

// The cache's two per-task slots change together.
std::mutex& cacheLock() {
    // A local static is built on first use, and C++ makes that safe between threads, so the lock
    // exists however early the first handle call comes.
    static std::mutex lock;
    return lock;
}

// The cached connection, when this copy of the driver stored it for this
// environment and it can take one more share.
VrnConnection* shareCachedConnection(BaseEnv* env) {
    // Held from reading the slots until the share is taken, so freeConnection cannot delete the
    // connection in between.
    std::lock_guard<std::mutex> hold(cacheLock());
    auto* cached = static_cast<VrnConnection*>(mdsGetPerTaskData(PTD_CACHED_CONNECTION));
    if (!cached || mdsGetPerTaskData(PTD_CACHED_CONNECTION_MODULE) != vrnInstanceHandle())
        return nullptr;
    // Another environment's application does not get this one's link.
    if (cached->env != env || !cached->addShare())
        return nullptr;
    // The caller receives the same object that other holders already have, now with one more
    // share, which a later SQLFreeHandle gives back.
    return cached;
}

SQLRETURN allocConnection(BaseEnv* env, SQLHANDLE* out) {
    BaseCall call;
    if (env->standardEntrance(call, SQL_API_SQLALLOCHANDLE) != NX_OK)
        return env->standardExit(call, SQL_ERROR);
    SQLRETURN rc = baseProtected([&]() -> SQLRETURN {
        // A shared connection is handed out as it is; running initialize again would disturb its
        // present holders.
        if (VrnConnection* shared = shareCachedConnection(env)) {
            *out = shared;
            return SQL_SUCCESS;
        }
        auto* connection = new VrnConnection(env);
        if (!connection || connection->initialize() != NX_OK) {
            // A connection that failed to initialize never reaches the application, so it is
            // deleted here and the handle set to null.
            delete connection;
            *out = SQL_NULL_HDBC;
            return SQL_ERROR;
        }
        *out = connection;
        return SQL_SUCCESS;
    });
    return env->standardExit(call, rc);
}

SQLRETURN allocStatement(VrnConnection* connection, SQLHANDLE* out) {
    BaseCall call;
    if (connection->standardEntrance(call, SQL_API_SQLALLOCHANDLE) != NX_OK)
        return connection->standardExit(call, SQL_ERROR);
    SQLRETURN rc = baseProtected([&]() -> SQLRETURN {
        // The method fills a BaseStatement pointer, which is then stored in the untyped handle.
        // The statement entry points cast back to that same type, so the address stays right.
        BaseStatement* statement = nullptr;
        if (connection->allocStatement(&statement) != NX_OK) {
            *out = SQL_NULL_HSTMT;
            return SQL_ERROR;
        }
        *out = statement;
        return SQL_SUCCESS;
    });
    return connection->standardExit(call, rc);
}

SQLRETURN freeEnvironment(BaseEnv* env) {
    if (!env)
        return SQL_SUCCESS;
    {
        // The inner block ends the call object's life before the environment is deleted, since
        // entrance and exit both work on env.
        BaseCall call;
        env->standardEntrance(call, SQL_API_SQLFREEHANDLE);
        // Its connections point at it: they must go first.
        if (env->connectionCount) {
            // Added after the entrance, which would otherwise clear it. The environment is kept
            // and its handle stays valid, so the application can free its connections and try
            // again.
            addOdbcError(connectdiag::SHY010);
            return env->standardExit(call, SQL_ERROR);
        }
        env->standardExit(call, SQL_SUCCESS);
    }
    delete env;
    return SQL_SUCCESS;
}

SQLRETURN freeConnection(VrnConnection* connection) {
    {
        // The share test and the removal from the cache happen under one lock. Otherwise an
        // allocation could take a share after the count was found to be 0, and would be left with
        // a deleted connection.
        std::lock_guard<std::mutex> hold(cacheLock());
        if (connection->shareCount()) {
            // Shares count the holders beyond the first. With a count of 1, this release only
            // takes it back to 0, and the next one goes on to delete the connection.
            connection->removeShare();
            return SQL_SUCCESS;
        }
        // Out of the cache before it goes, so no allocation hands it out.
        if (mdsGetPerTaskData(PTD_CACHED_CONNECTION) == connection) {
            // Both slots are cleared together, and only if they hold this very connection; a
            // different cached connection stays available.
            mdsSetPerTaskData(PTD_CACHED_CONNECTION, nullptr);
            mdsSetPerTaskData(PTD_CACHED_CONNECTION_MODULE, nullptr);
        }
    }
    // Outside the lock, so tearing down a connection does not hold up other allocations and
    // releases.
    delete connection;
    return SQL_SUCCESS;
}

} // namespace

extern "C" {

VRN_EXPORT SQLRETURN SQL_API SQLAllocHandle(SQLSMALLINT handleType, SQLHANDLE inputHandle,
                                            SQLHANDLE* outputHandle) {
    if (!outputHandle)
        return SQL_ERROR;
    switch (handleType) {
    case SQL_HANDLE_ENV: {
        // An environment has no parent, so inputHandle is ignored, and there is no object yet
        // whose call protocol could run.
        BaseEnv* env = BaseEnv::create(ODBC_DRIVER_SERVER);
        if (!env || env->initialize() != NX_OK) {
            delete env;
            *outputHandle = SQL_NULL_HENV;
            return SQL_ERROR;
        }
        *outputHandle = env;
        return SQL_SUCCESS;
    }
    case SQL_HANDLE_DBC:
        return allocConnection(static_cast<BaseEnv*>(inputHandle), outputHandle);
    case SQL_HANDLE_STMT:
        return allocStatement(static_cast<VrnConnection*>(inputHandle), outputHandle);
    case SQL_HANDLE_DESC:
        return vrnAllocDescriptor(static_cast<VrnConnection*>(inputHandle), outputHandle);
    default:
        return SQL_ERROR;
    }
}

VRN_EXPORT SQLRETURN SQL_API SQLFreeHandle(SQLSMALLINT handleType, SQLHANDLE handle) {
    switch (handleType) {
    case SQL_HANDLE_ENV:
        return freeEnvironment(static_cast<BaseEnv*>(handle));
    case SQL_HANDLE_DBC:
        return freeConnection(static_cast<VrnConnection*>(handle));
    case SQL_HANDLE_STMT:
        // The same path as SQLFreeStmt with SQL_DROP, so both ways of releasing a statement behave
        // alike.
        return static_cast<BaseStatement*>(handle)->SQLFreeStmt(SQL_DROP);
    case SQL_HANDLE_DESC:
        return vrnFreeDescriptor(handle);
    default:
        return SQL_ERROR;
    }
}

VRN_EXPORT SQLRETURN SQL_API SQLFreeStmt(SQLHSTMT statement, SQLUSMALLINT option) {
    return static_cast<BaseStatement*>(statement)->SQLFreeStmt(option);
}

VRN_EXPORT SQLRETURN SQL_API SQLEndTran(SQLSMALLINT handleType, SQLHANDLE handle,
                                        SQLSMALLINT completionType) {
    switch (handleType) {
    case SQL_HANDLE_DBC:
        // The cast only changes the signedness that SQLTransact expects; SQL_COMMIT (0) and
        // SQL_ROLLBACK (1) keep their values.
        return static_cast<BaseConnection*>(handle)->SQLTransact(
            static_cast<SQLUSMALLINT>(completionType));
    case SQL_HANDLE_ENV:
        return static_cast<BaseEnv*>(handle)->SQLTransact(static_cast<SQLUSMALLINT>(completionType));
    default:
        return SQL_SUCCESS;
    }
}

} // extern "C"

// The cache step after a successful SQLDriverConnect (odbcconnect.cpp).
void vrnCacheConnection(VrnConnection* connection) {
    // Both slots are written under the lock, so a reader never sees the new connection beside an
    // old module handle. The slot holds a plain pointer and adds no share, which is why
    // freeConnection must clear it.
    std::lock_guard<std::mutex> hold(cacheLock());
    mdsSetPerTaskData(PTD_CACHED_CONNECTION, connection);
    mdsSetPerTaskData(PTD_CACHED_CONNECTION_MODULE, vrnInstanceHandle());
}
