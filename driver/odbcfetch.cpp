// Entry points of fetching: binding columns, fetching rowsets, and reading
// one column of the current row.
#include <sql.h>
#include <sqlext.h>

#include "framework/basestatement.h"

namespace {

// Moves result rows to the application by forwarding to the BaseStatement behind the handle, which
// keeps the bindings and the cursor position between calls. Columns bound with SQLBindCol are
// filled by the fetch calls, while SQLGetData reads a single column after a fetch.
BaseStatement* stmt(SQLHSTMT handle) {
    return static_cast<BaseStatement*>(handle);
}

} // namespace

extern "C" {

VRN_EXPORT SQLRETURN SQL_API SQLBindCol(SQLHSTMT statement, SQLUSMALLINT column, SQLSMALLINT cType,
                                        SQLPOINTER data, SQLLEN bufferLength, SQLLEN* lengthOrIndicator) {
    return stmt(statement)->SQLBindCol(column, cType, data, bufferLength, lengthOrIndicator);
}

VRN_EXPORT SQLRETURN SQL_API SQLFetch(SQLHSTMT statement) {
    return stmt(statement)->SQLFetch();
}

VRN_EXPORT SQLRETURN SQL_API SQLFetchScroll(SQLHSTMT statement, SQLSMALLINT orientation, SQLLEN offset) {
    return stmt(statement)->SQLFetchScroll(orientation, offset);
}

// This is the ODBC 2 form of scrolling: the row count and row status arrays come as arguments of
// the call, whereas SQLFetchScroll has no such arguments and uses what is set on the statement.
VRN_EXPORT SQLRETURN SQL_API SQLExtendedFetch(SQLHSTMT statement, SQLUSMALLINT orientation, SQLLEN offset,
                                              SQLULEN* rowCount, SQLUSMALLINT* rowStatus) {
    return stmt(statement)->SQLExtendedFetch(orientation, offset, rowCount, rowStatus);
}

VRN_EXPORT SQLRETURN SQL_API SQLGetData(SQLHSTMT statement, SQLUSMALLINT column, SQLSMALLINT cType,
                                        SQLPOINTER data, SQLLEN bufferLength, SQLLEN* lengthOrIndicator) {
    return stmt(statement)->SQLGetData(column, cType, data, bufferLength, lengthOrIndicator);
}

} // extern "C"
