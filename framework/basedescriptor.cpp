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
    call.beginDiagnostics(&errorList, functionId);
    return NX_OK;
}

SQLRETURN BaseDescriptor::standardExit(BaseCall& call, SQLRETURN rc) {
    rc = BaseCall::warningsOnlyResult(errorList, rc);
    call.endDiagnostics();
    call.releaseModeLock();
    call.entered = false;
    return rc;
}
