#include "framework/baseconnection.h"

#include "framework/basedescriptor.h"
#include "framework/baseenv.h"
#include "framework/basestatement.h"
#include "platform/win/codepage.h"

BaseConnection::BaseConnection(BaseEnv* owner) : env(owner), errorList(this) {
    env->appendConnection(this);
}

BaseConnection::~BaseConnection() {
    env->delConnection(this);
}

NxStatus BaseConnection::initialize() {
    return NX_OK;
}

void BaseConnection::takeModeLocks(BaseCall& call) {
    if (threadMode == THREAD_PER_CONNECTION)
        call.takeModeLock(&connectionLock);
    else if (threadMode == THREAD_PER_DRIVER)
        call.takeModeLock(baseDriverLock(env->driverNumber));
}

NxStatus BaseConnection::standardEntrance(BaseCall& call, uint16_t functionId) {
    takeModeLocks(call);
    call.beginDiagnostics(&errorList, functionId);
    return NX_OK;
}

SQLRETURN BaseConnection::standardExit(BaseCall& call, SQLRETURN rc) {
    rc = BaseCall::warningsOnlyResult(errorList, rc);
    call.endDiagnostics();
    call.releaseModeLock();
    call.entered = false;
    return rc;
}

NxStatus BaseConnection::setThreadCapability(const char* value, uint32_t length) {
    static constexpr struct {
        const char* name;
        int32_t mode;
    } kModes[] = {{"ThreadSafe", THREAD_SAFE},
                  {"ThreadPerDriver", THREAD_PER_DRIVER},
                  {"ThreadPerConnection", THREAD_PER_CONNECTION}};
    for (const auto& m : kModes) {
        if (vrnplat::collateIgnoringCase(value, length, m.name,
                                         std::char_traits<char>::length(m.name)) == 0) {
            threadMode = m.mode;
            return NX_OK;
        }
    }
    return NX_ERROR;
}

void BaseConnection::switchOffLocking(BaseCall& call) {
    nxDisableStaticCriticalSections();
    NxCriticalSection* held = call.heldModeLock();
    if (held)
        call.disableModeLock();
    // A mode lock this call does not hold is switched off as well.
    if (threadMode == THREAD_PER_CONNECTION)
        connectionLock.disable();
    else if (threadMode == THREAD_PER_DRIVER) {
        if (NxCriticalSection* driverLock = baseDriverLock(env->driverNumber))
            driverLock->disable();
    }
}

uint32_t BaseConnection::cursorCapabilityWord(SQLULEN cursorType) const {
    return cursorType < 4 ? cursorCapabilities[cursorType] : 0;
}

void BaseConnection::appendStatement(BaseStatement* statement) {
    BaseCall call;
    call.takeGuard(&childGuard_);
    statements.append(statement);
    call.releaseGuard();
}

void BaseConnection::delStatement(BaseStatement* statement) {
    BaseCall call;
    call.takeGuard(&childGuard_);
    statements.unlink(statement);
    call.releaseGuard();
}

void BaseConnection::appendDescriptor(BaseDescriptor* descriptor) {
    BaseCall call;
    call.takeGuard(&childGuard_);
    descriptors.append(descriptor);
    call.releaseGuard();
}

void BaseConnection::delDescriptor(BaseDescriptor* descriptor) {
    BaseCall call;
    call.takeGuard(&childGuard_);
    descriptors.unlink(descriptor);
    call.releaseGuard();
}
