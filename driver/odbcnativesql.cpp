// Entry point of statement text: SQLNativeSql, the text the driver would
// send for a statement.
#include <sql.h>
#include <sqlext.h>

#include "framework/baseconnection.h"

extern "C" {

VRN_EXPORT SQLRETURN SQL_API SQLNativeSql(SQLHDBC connection, SQLCHAR* inText, SQLINTEGER inLength,
                                          SQLCHAR* outText, SQLINTEGER bufferLength,
                                          SQLINTEGER* outLength) {
    return static_cast<BaseConnection*>(connection)
        ->SQLNativeSql(inText, inLength, outText, bufferLength, outLength);
}

} // extern "C"
