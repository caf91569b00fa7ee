#include "framework/basedescriptor.h"

#include "framework/baseconnection.h"

BaseDescriptor::BaseDescriptor(BaseConnection* owner, bool linked)
    : connection(owner), errorList(owner), linked_(linked) {
    if (linked_)
        connection->appendDescriptor(this);
}

BaseDescriptor::~BaseDescriptor() {
    if (linked_)
        connection->delDescriptor(this);
}

NxStatus BaseDescriptor::standardEntrance(BaseCall& call, uint16_t functionId) {
    connection->takeModeLocks(call);
    call.entered = true;
    errorList.listFlags &= ~NxErrorList::MEMORY_ERROR_PENDING;
    errorList.sqlErrorCursor = 1;
    if (errorList.count)
        errorList.deleteRecords();
    call.installList(&errorList);
    errorList.currentFunctionId = functionId;
    return NX_OK;
}

SQLRETURN BaseDescriptor::standardExit(BaseCall& call, SQLRETURN rc) {
    if (rc == SQL_SUCCESS && errorList.count && errorList.getErrorsMix() == MIX_WARNINGS)
        rc = SQL_SUCCESS_WITH_INFO;
    call.restoreList();
    errorList.resort();
    call.releaseModeLock();
    call.entered = false;
    return rc;
}
