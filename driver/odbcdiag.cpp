// Entry points of diagnostics: SQLError with its record cursor,
// SQLGetDiagRec and SQLGetDiagField. None of them runs the call protocol,
// so reading diagnostics never clears them.
#include <sql.h>
#include <sqlext.h>

#include "framework/baseconnection.h"
#include "framework/basedescriptor.h"
#include "framework/baseenv.h"
#include "framework/basestatement.h"

namespace {

// The list of a handle and whether its environment asks for ODBC 2
// SQLSTATEs; false for a handle type outside 1-4.
bool listOf(SQLSMALLINT handleType, SQLHANDLE handle, BaseErrorList** list, bool* odbc2) {
    // The handle is an untyped pointer, so handleType alone decides which class it is cast to; a
    // type that does not match the object would read the wrong memory. The outputs are set only
    // when the result is true.
    switch (handleType) {
    case SQL_HANDLE_ENV: {
        auto* env = static_cast<BaseEnv*>(handle);
        *list = &env->errorList;
        *odbc2 = env->isOdbc2();
        return true;
    }
    case SQL_HANDLE_DBC: {
        // The ODBC version belongs to the environment, so the other handle kinds follow their
        // pointers up to it: one step from a connection, two from a statement or descriptor.
        auto* connection = static_cast<BaseConnection*>(handle);
        *list = &connection->errorList;
        *odbc2 = connection->env->isOdbc2();
        return true;
    }
    case SQL_HANDLE_STMT: {
        auto* statement = static_cast<BaseStatement*>(handle);
        *list = &statement->errorList;
        *odbc2 = statement->connection->env->isOdbc2();
        return true;
    }
    case SQL_HANDLE_DESC: {
        auto* descriptor = static_cast<BaseDescriptor*>(handle);
        *list = &descriptor->errorList;
        *odbc2 = descriptor->connection->env->isOdbc2();
        return true;
    }
    default:
        return false;
    }
}

// Statement states in which no row count exists yet.
constexpr int32_t kStateAllocated = 0, kStatePrepared = 1;

} // namespace

extern "C" {

VRN_EXPORT SQLRETURN SQL_API SQLError(SQLHENV env, SQLHDBC connection, SQLHSTMT statement,
                                      SQLCHAR* sqlState, SQLINTEGER* nativeError,
                                      SQLCHAR* messageText, SQLSMALLINT bufferLength,
                                      SQLSMALLINT* textLength) {
    // The most specific handle given wins: with a connection and a statement both passed, the
    // statement's errors are read. The next line must choose in the same order, or the type and
    // the handle would disagree.
    SQLSMALLINT type = statement ? SQL_HANDLE_STMT : connection ? SQL_HANDLE_DBC : SQL_HANDLE_ENV;
    SQLHANDLE handle = statement ? statement : connection ? connection : env;
    BaseErrorList* list = nullptr;
    bool odbc2 = false;
    // The null test comes first because listOf reads through the handle.
    if (!handle || !listOf(type, handle, &list, &odbc2))
        return SQL_INVALID_HANDLE;
    // SQLError has no record number argument, so the list remembers which record is next.
    SQLRETURN rc = list->SQLGetDiagRec(static_cast<SQLSMALLINT>(list->sqlErrorCursor), sqlState,
                                       nativeError, messageText, bufferLength, textLength, odbc2);
    // The cursor moves only when a record was delivered. With the cursor at 2, record 2 is
    // returned and the next call reads record 3; SQL_NO_DATA leaves it in place. A message cut to
    // fit the buffer counts as delivered, so a repeated call does not return it again.
    if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO)
        ++list->sqlErrorCursor;
    return rc;
}

VRN_EXPORT SQLRETURN SQL_API SQLGetDiagRec(SQLSMALLINT handleType, SQLHANDLE handle,
                                           SQLSMALLINT recNumber, SQLCHAR* sqlState,
                                           SQLINTEGER* nativeError, SQLCHAR* messageText,
                                           SQLSMALLINT bufferLength, SQLSMALLINT* textLength) {
    BaseErrorList* list = nullptr;
    bool odbc2 = false;
    if (!listOf(handleType, handle, &list, &odbc2))
        return SQL_ERROR;
    return list->SQLGetDiagRec(recNumber, sqlState, nativeError, messageText, bufferLength,
                               textLength, odbc2);
}

VRN_EXPORT SQLRETURN SQL_API SQLGetDiagField(SQLSMALLINT handleType, SQLHANDLE handle,
                                             SQLSMALLINT recNumber, SQLSMALLINT diagIdentifier,
                                             SQLPOINTER diagInfo, SQLSMALLINT bufferLength,
                                             SQLSMALLINT* stringLength) {
    BaseErrorList* list = nullptr;
    bool odbc2 = false;
    if (!listOf(handleType, handle, &list, &odbc2))
        return SQL_ERROR;
    // This one field depends on the statement's progress and not just on its error list. In states
    // 0 and 1 the request fails here, before the list is asked; in other states it goes on like
    // the other fields.
    if (handleType == SQL_HANDLE_STMT && diagIdentifier == SQL_DIAG_ROW_COUNT) {
        int32_t state = static_cast<BaseStatement*>(handle)->state;
        if (state == kStateAllocated || state == kStatePrepared)
            return SQL_ERROR;
    }
    return list->SQLGetDiagField(recNumber, diagIdentifier, diagInfo, bufferLength, stringLength,
                                 odbc2);
}

} // extern "C"
