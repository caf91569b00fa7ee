// Entry points of statement attributes.
#include <sql.h>
#include <sqlext.h>

#include "framework/basestatement.h"

extern "C" {

// Reads and changes statement attributes through the BaseStatement behind the handle. The value
// pointer is passed on uninterpreted, because the attribute decides whether it is an address or
// the number itself.
VRN_EXPORT SQLRETURN SQL_API SQLGetStmtAttr(SQLHSTMT statement, SQLINTEGER attribute, SQLPOINTER value,
                                            SQLINTEGER bufferLength, SQLINTEGER* stringLength) {
    return static_cast<BaseStatement*>(statement)->SQLGetStmtAttr(attribute, value, bufferLength, stringLength);
}

VRN_EXPORT SQLRETURN SQL_API SQLSetStmtAttr(SQLHSTMT statement, SQLINTEGER attribute, SQLPOINTER value,
                                            SQLINTEGER stringLength) {
    return static_cast<BaseStatement*>(statement)->SQLSetStmtAttr(attribute, value, stringLength);
}

// An older call that sets several cursor properties at once. The keyset argument is signed because
// ODBC uses negative values for cursor kinds.
VRN_EXPORT SQLRETURN SQL_API SQLSetScrollOptions(SQLHSTMT statement, SQLUSMALLINT concurrency, SQLLEN keyset,
                                                 SQLUSMALLINT rowsetSize) {
    return static_cast<BaseStatement*>(statement)->SQLSetScrollOptions(concurrency, keyset, rowsetSize);
}

} // extern "C"
