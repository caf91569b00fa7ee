// Entry points of cursor names.
#include <sql.h>
#include <sqlext.h>

#include "framework/basestatement.h"

extern "C" {

// Turns the statement handle back into its BaseStatement and lets that object store or return the
// cursor name. Lengths and return codes pass through unchanged, including SQL_NTS for a terminated
// name.
VRN_EXPORT SQLRETURN SQL_API SQLSetCursorName(SQLHSTMT statement, SQLCHAR* name, SQLSMALLINT length) {
    return static_cast<BaseStatement*>(statement)->SQLSetCursorName(name, length);
}

VRN_EXPORT SQLRETURN SQL_API SQLGetCursorName(SQLHSTMT statement, SQLCHAR* name, SQLSMALLINT bufferLength,
                                              SQLSMALLINT* nameLength) {
    return static_cast<BaseStatement*>(statement)->SQLGetCursorName(name, bufferLength, nameLength);
}

} // extern "C"
