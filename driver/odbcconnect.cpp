// Entry points of connections: connecting, disconnecting and connection
// attributes.
#include <sql.h>
#include <sqlext.h>

#include "driver/vrnconnection.h"
#include "framework/baseconnectinfo.h"

// Forwards each ODBC connection call to the method of the same name on the connection object that
// the handle points to, and hands back its return code unchanged. SQLDriverConnect does more:
// after connecting it may put the connection into the per-task cache through vrnCacheConnection,
// defined in odbchandles.cpp. From there SQLAllocHandle can give the same object out again as a
// further share. The other functions here, SQLConnect and SQLBrowseConnect included, do not touch
// the cache.
void vrnCacheConnection(VrnConnection* connection);

extern "C" {

VRN_EXPORT SQLRETURN SQL_API SQLConnect(SQLHDBC connection, SQLCHAR* serverName,
                                        SQLSMALLINT serverLength, SQLCHAR* userName,
                                        SQLSMALLINT userLength, SQLCHAR* authentication,
                                        SQLSMALLINT authenticationLength) {
    return static_cast<BaseConnection*>(connection)
        ->SQLConnect(serverName, serverLength, userName, userLength, authentication,
                     authenticationLength);
}

VRN_EXPORT SQLRETURN SQL_API SQLDriverConnect(SQLHDBC connection, SQLHWND window,
                                              SQLCHAR* inString, SQLSMALLINT inLength,
                                              SQLCHAR* outString, SQLSMALLINT bufferLength,
                                              SQLSMALLINT* outLength,
                                              SQLUSMALLINT completion) {
    auto* c = static_cast<VrnConnection*>(connection);
    // Taken before the connect call. A nonzero count means that this handle already has further
    // holders through the cache, so it must not be stored there again.
    bool wasShared = c->shareCount() != 0;
    SQLRETURN rc = c->SQLDriverConnect(window, inString, inLength, outString, bufferLength,
                                       outLength, completion);
    // A driver limited to one connection shares it with later connections
    // of the process.
    if (rc == SQL_SUCCESS && !wasShared && (c->workArounds & BaseConnection::WA_SHARE_CONNECTION) &&
        baseInfoNumber(c, SQL_MAX_DRIVER_CONNECTIONS, 0) == 1)
        vrnCacheConnection(c);
    // The connect result stands whether or not the connection was cached. Only plain SQL_SUCCESS
    // leads to caching; SQL_SUCCESS_WITH_INFO goes straight back to the application.
    return rc;
}

VRN_EXPORT SQLRETURN SQL_API SQLBrowseConnect(SQLHDBC connection, SQLCHAR* inString,
                                              SQLSMALLINT inLength, SQLCHAR* outString,
                                              SQLSMALLINT bufferLength, SQLSMALLINT* outLength) {
    return static_cast<BaseConnection*>(connection)
        ->SQLBrowseConnect(inString, inLength, outString, bufferLength, outLength);
}

// The cache slots keep their entry here; freeConnection clears them when the handle itself is
// released.
VRN_EXPORT SQLRETURN SQL_API SQLDisconnect(SQLHDBC connection) {
    return static_cast<BaseConnection*>(connection)->SQLDisconnect();
}

VRN_EXPORT SQLRETURN SQL_API SQLGetConnectAttr(SQLHDBC connection, SQLINTEGER attribute,
                                               SQLPOINTER value, SQLINTEGER bufferLength,
                                               SQLINTEGER* stringLength) {
    return static_cast<BaseConnection*>(connection)
        ->SQLGetConnectAttr(attribute, value, bufferLength, stringLength);
}

VRN_EXPORT SQLRETURN SQL_API SQLSetConnectAttr(SQLHDBC connection, SQLINTEGER attribute,
                                               SQLPOINTER value, SQLINTEGER stringLength) {
    return static_cast<BaseConnection*>(connection)->SQLSetConnectAttr(attribute, value, stringLength);
}

} // extern "C"
