// Entry point of driver information.
#include <sql.h>
#include <sqlext.h>

#include "framework/baseconnection.h"

extern "C" {

// Hands a request for driver or data source information to the connection object, which writes the
// answer, its length and the return code.
VRN_EXPORT SQLRETURN SQL_API SQLGetInfo(SQLHDBC connection, SQLUSMALLINT infoType,
                                        SQLPOINTER infoValue, SQLSMALLINT bufferLength,
                                        SQLSMALLINT* stringLength) {
    return static_cast<BaseConnection*>(connection)
        ->SQLGetInfo(infoType, infoValue, bufferLength, stringLength);
}

} // extern "C"
