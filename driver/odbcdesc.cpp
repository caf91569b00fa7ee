// Entry points of descriptors: SQLGetDescField, SQLSetDescField,
// SQLGetDescRec, SQLSetDescRec and SQLCopyDesc, and the allocation and
// release of the descriptors an application allocates.
#include "driver/odbcdesc.h"

#include <sql.h>
#include <sqlext.h>

#include "driver/vrnconnection.h"
#include "framework/basedescriptor.h"

// Creates and destroys the descriptors that an application allocates, and forwards the descriptor
// field, record and copy calls to the BaseDescriptor behind the handle. Allocation runs between
// standardEntrance and standardExit of the owning connection, because the new descriptor cannot
// report errors before it exists. Release asks the descriptor first and deletes it only if
// SQLFreeDesc agrees. The exported functions answer a null handle with SQL_INVALID_HANDLE before
// they touch the object.
SQLRETURN vrnAllocDescriptor(VrnConnection* connection, SQLHANDLE* out) {
    BaseCall call;
    // A refused entrance still goes through standardExit, so both ways out of the function close
    // the call.
    if (connection->standardEntrance(call, SQL_API_SQLALLOCHANDLE) != NX_OK)
        return connection->standardExit(call, SQL_ERROR);
    SQLRETURN rc = baseProtected([&]() -> SQLRETURN {
        auto* descriptor = new BaseAXDWR(connection, true);
        *out = descriptor;
        return descriptor ? SQL_SUCCESS : SQL_ERROR;
    });
    return connection->standardExit(call, rc);
}

SQLRETURN vrnFreeDescriptor(SQLHANDLE handle) {
    auto* descriptor = static_cast<BaseDescriptor*>(handle);
    // On failure the descriptor stays alive and its handle valid, so the application can still use
    // it.
    SQLRETURN rc = descriptor->SQLFreeDesc();
    if (SQL_SUCCEEDED(rc)) {
        // The connection's lock covers the statements it updates.
        BaseCall call;
        // The lock is recorded in call, a local object, and not in the descriptor. It can
        // therefore be held across the delete and released afterwards, when descriptor must no
        // longer be read.
        descriptor->connection->takeModeLocks(call);
        delete descriptor;
        call.releaseModeLock();
    }
    return rc;
}

static BaseDescriptor* descriptorOf(SQLHDESC handle) {
    return static_cast<BaseDescriptor*>(handle);
}

extern "C" {

VRN_EXPORT SQLRETURN SQL_API SQLGetDescField(SQLHDESC descriptor, SQLSMALLINT recNumber, SQLSMALLINT field,
                                             SQLPOINTER value, SQLINTEGER bufferLength,
                                             SQLINTEGER* stringLength) {
    // Without a descriptor there is no error list that could take a diagnostic, so the return code
    // alone tells the caller.
    if (!descriptor)
        return SQL_INVALID_HANDLE;
    return descriptorOf(descriptor)->SQLGetDescField(recNumber, field, value, bufferLength, stringLength);
}

VRN_EXPORT SQLRETURN SQL_API SQLSetDescField(SQLHDESC descriptor, SQLSMALLINT recNumber, SQLSMALLINT field,
                                             SQLPOINTER value, SQLINTEGER bufferLength) {
    if (!descriptor)
        return SQL_INVALID_HANDLE;
    return descriptorOf(descriptor)->SQLSetDescField(recNumber, field, value, bufferLength);
}

VRN_EXPORT SQLRETURN SQL_API SQLGetDescRec(SQLHDESC descriptor, SQLSMALLINT recNumber, SQLCHAR* name,
                                           SQLSMALLINT bufferLength, SQLSMALLINT* stringLength, SQLSMALLINT* type,
                                           SQLSMALLINT* subType, SQLLEN* length, SQLSMALLINT* precision,
                                           SQLSMALLINT* scale, SQLSMALLINT* nullable) {
    if (!descriptor)
        return SQL_INVALID_HANDLE;
    return descriptorOf(descriptor)->SQLGetDescRec(recNumber, name, bufferLength, stringLength, type, subType,
                                                   length, precision, scale, nullable);
}

VRN_EXPORT SQLRETURN SQL_API SQLSetDescRec(SQLHDESC descriptor, SQLSMALLINT recNumber, SQLSMALLINT type,
                                           SQLSMALLINT subType, SQLLEN length, SQLSMALLINT precision,
                                           SQLSMALLINT scale, SQLPOINTER data, SQLLEN* stringLength,
                                           SQLLEN* indicator) {
    if (!descriptor)
        return SQL_INVALID_HANDLE;
    return descriptorOf(descriptor)->SQLSetDescRec(recNumber, type, subType, length, precision, scale, data,
                                                   stringLength, indicator);
}

VRN_EXPORT SQLRETURN SQL_API SQLCopyDesc(SQLHDESC source, SQLHDESC target) {
    if (!source || !target)
        return SQL_INVALID_HANDLE;
    // The method runs on the descriptor that changes and takes the other as its argument: copying
    // A to B becomes B->SQLCopyDesc(A).
    return descriptorOf(target)->SQLCopyDesc(descriptorOf(source));
}

} // extern "C"
