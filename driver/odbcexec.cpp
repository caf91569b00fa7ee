// Entry points of statement execution: preparing and executing, parameters
// and their data at execution, row counts, further results, closing and
// cancelling.
#include <sql.h>
#include <sqlext.h>

#include "framework/basestatement.h"

namespace {

// Carries statements through execution by forwarding each call to the BaseStatement behind the
// handle, where the state between calls is kept. An application either prepares once and executes
// repeatedly, or does both with SQLExecDirect. When execution answers SQL_NEED_DATA, SQLParamData
// and SQLPutData supply the missing values before the statement runs. Row counts and further
// results are read afterwards.
BaseStatement* stmt(SQLHSTMT handle) {
    return static_cast<BaseStatement*>(handle);
}

} // namespace

extern "C" {

// A length of SQL_NTS is passed on as it is; the text is not measured here.
VRN_EXPORT SQLRETURN SQL_API SQLExecDirect(SQLHSTMT statement, SQLCHAR* text, SQLINTEGER length) {
    return stmt(statement)->SQLExecDirect(text, length);
}

VRN_EXPORT SQLRETURN SQL_API SQLPrepare(SQLHSTMT statement, SQLCHAR* text, SQLINTEGER length) {
    return stmt(statement)->SQLPrepare(text, length);
}

VRN_EXPORT SQLRETURN SQL_API SQLExecute(SQLHSTMT statement) {
    return stmt(statement)->SQLExecute();
}

VRN_EXPORT SQLRETURN SQL_API SQLRowCount(SQLHSTMT statement, SQLLEN* rows) {
    return stmt(statement)->SQLRowCount(rows);
}

VRN_EXPORT SQLRETURN SQL_API SQLMoreResults(SQLHSTMT statement) {
    return stmt(statement)->SQLMoreResults();
}

VRN_EXPORT SQLRETURN SQL_API SQLCloseCursor(SQLHSTMT statement) {
    return stmt(statement)->SQLCloseCursor();
}

// ODBC allows this call from another thread while the statement is executing, so nothing here
// waits or takes a lock before the method runs.
VRN_EXPORT SQLRETURN SQL_API SQLCancel(SQLHSTMT statement) {
    return stmt(statement)->SQLCancel();
}

VRN_EXPORT SQLRETURN SQL_API SQLBindParameter(SQLHSTMT statement, SQLUSMALLINT number, SQLSMALLINT parameterType,
                                              SQLSMALLINT cType, SQLSMALLINT sqlType, SQLULEN columnSize,
                                              SQLSMALLINT decimalDigits, SQLPOINTER data, SQLLEN bufferLength,
                                              SQLLEN* lengthOrIndicator) {
    return stmt(statement)->SQLBindParameter(number, parameterType, cType, sqlType, columnSize, decimalDigits, data,
                                             bufferLength, lengthOrIndicator);
}

VRN_EXPORT SQLRETURN SQL_API SQLNumParams(SQLHSTMT statement, SQLSMALLINT* count) {
    return stmt(statement)->SQLNumParams(count);
}

// Called in turns with SQLPutData: each SQL_NEED_DATA names the next parameter through token,
// which receives the data pointer given to SQLBindParameter, and the call after the last value
// completes the execution.
VRN_EXPORT SQLRETURN SQL_API SQLParamData(SQLHSTMT statement, SQLPOINTER* token) {
    return stmt(statement)->SQLParamData(token);
}

VRN_EXPORT SQLRETURN SQL_API SQLPutData(SQLHSTMT statement, SQLPOINTER data, SQLLEN length) {
    return stmt(statement)->SQLPutData(data, length);
}

} // extern "C"
