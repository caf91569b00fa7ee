// Entry points of positioned operations on a cursor's rows.
#include <sql.h>
#include <sqlext.h>

#include "framework/basestatement.h"

extern "C" {

VRN_EXPORT SQLRETURN SQL_API SQLSetPos(SQLHSTMT statement, SQLSETPOSIROW row, SQLUSMALLINT operation,
                                       SQLUSMALLINT lockType) {
    return static_cast<BaseStatement*>(statement)->SQLSetPos(row, operation, lockType);
}

VRN_EXPORT SQLRETURN SQL_API SQLBulkOperations(SQLHSTMT statement, SQLSMALLINT operation) {
    return static_cast<BaseStatement*>(statement)->SQLBulkOperations(operation);
}

} // extern "C"
