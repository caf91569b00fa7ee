/*
 * Holds the parts of a connection handle that need no server: its place in the environment's list,
 * the lists of its statements and descriptors, locking by thread mode, the share count and default
 * hooks. A call enters through standardEntrance, which takes the mode lock and then opens
 * diagnostics, and leaves through standardExit, which undoes both in reverse. The child lists have
 * a separate guard, held briefly around each change or search whatever the thread mode. Text
 * translation is forwarded to the connection's library.
 */
#include "framework/baseconnection.h"

#include "framework/basedescriptor.h"
#include "framework/baseenv.h"
#include "framework/basestatement.h"
#include "platform/win/codepage.h"

BaseConnection::BaseConnection(BaseEnv* owner) : env(owner), errorList(this) {
    // The environment can reach this connection from here on, before the constructor of the
    // derived server driver has run.
    env->appendConnection(this);
}

BaseConnection::~BaseConnection() {
    // Children the application did not free go with their connection.
    while (NxNode* statement = statements.first())
        delete statement;
    // Each loop ends only because a deleted child unlinks itself, which makes first() return the
    // next one. A child that stayed linked would be deleted twice.
    while (NxNode* descriptor = descriptors.first())
        delete descriptor;
    clearBufferedAttrs();
    env->delConnection(this);
}

NxStatus BaseConnection::initialize() {
    return NX_OK;
}

NxStatus BaseConnection::startTransaction() {
    return NX_OK;
}

NxStatus BaseConnection::endTransaction(SQLUSMALLINT) {
    return NX_OK;
}

NxStatus BaseConnection::modifyBrowse(const char*, NxString* out) {
    out->unInitialize();
    return NX_OK;
}

NxStatus BaseConnection::processBrowse(NxValueParser*) {
    return NX_OK;
}

bool BaseConnection::isLinkDead() {
    return false;
}

bool BaseConnection::isSameServer(NxValueParser*) {
    return true;
}

bool BaseConnection::addShare() {
    // Four bits: a fifteenth share would carry into the next WorkArounds bit.
    if (shareCount() == 15)
        return false;
    // The count sits in bits 12-15, so adding 0x1000 is one share: 0x3004 becomes 0x4004 and the
    // low bits keep their values.
    workArounds += WA_SHARE_COUNT_ONE;
    return true;
}

void BaseConnection::removeShare() {
    // At a count of zero the subtraction would borrow from the higher bits: 0x0004 would turn into
    // 0xFFFFF004.
    if (shareCount())
        workArounds -= WA_SHARE_COUNT_ONE;
}

// The guard covers only the walk, so the caller must make sure the returned statement is not freed
// while it is in use. The first match wins, and statements without a cursor name are skipped.
BaseStatement* BaseConnection::findStmtByCursorName(const char* name, uint32_t length) {
    BaseCall call;
    call.takeGuard(&childGuard_);
    BaseStatement* found = nullptr;
    NxNode* node = statements.first();
    for (uint32_t i = 0; node && i < statements.count && !found; ++i, node = node->next) {
        auto* statement = static_cast<BaseStatement*>(node);
        const NxString& cursor = statement->cursorName;
        if (cursor.text && vrnplat::collateIgnoringCase(cursor.text, cursor.length, name,
                                                        length) == 0)
            found = statement;
    }
    call.releaseGuard();
    return found;
}

// In THREAD_SAFE mode neither branch applies and the call runs without a mode lock.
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

// The result is worked out from errorList before diagnostics end and while any mode lock is still
// held, so a call waiting for that lock cannot change the list first.
SQLRETURN BaseConnection::standardExit(BaseCall& call, SQLRETURN rc) {
    rc = BaseCall::warningsOnlyResult(errorList, rc);
    call.endDiagnostics();
    call.releaseModeLock();
    call.entered = false;
    return rc;
}

// Compares whole names by length, so a prefix such as "ThreadPer" matches nothing. Only the field
// changes here; moving a running connect call to another lock is the work of switchThreadMode.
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
    // The lock held by this call goes through the call record, which has to know that its lock is
    // gone.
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

void BaseConnection::switchThreadMode(int32_t mode) {
    if (mode == threadMode)
        return;
    // Set before the connectCall test, so that outside a connect the new mode still applies from
    // the next standardEntrance.
    threadMode = mode;
    if (!connectCall)
        return;
    if (mode == THREAD_PER_CONNECTION)
        connectCall->handOverModeLock(&connectionLock);
    else if (mode == THREAD_PER_DRIVER)
        connectCall->handOverModeLock(baseDriverLock(env->driverNumber));
    else
        connectCall->handOverModeLock(nullptr);
}

// The type is unsigned, so one bound check covers everything outside 0 to 3; a negative value
// converted to SQLULEN becomes huge and also yields 0.
uint32_t BaseConnection::cursorCapabilityWord(SQLULEN cursorType) const {
    return cursorType < 4 ? cursorCapabilities[cursorType] : 0;
}

void BaseConnection::appendStatement(BaseStatement* statement) {
    BaseCall call;
    call.takeGuard(&childGuard_);
    statements.append(statement);
    call.releaseGuard();
}

// Takes childGuard_ itself, as the other three list methods do, so a walk under the guard never
// sees a half-changed list.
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

// Translates within the caller's buffer, while the longer overload writes to a separate one.
// translateOption is read on each call, so a changed option applies from the next translation.
NxStatus BaseConnection::toDriver(SQLSMALLINT sqlType, void* data, SQLINTEGER length) {
    return translation.translate(BaseTranslationLibrary::TO_DRIVER, translateOption, sqlType, data,
                                 length);
}

NxStatus BaseConnection::toDataSource(SQLSMALLINT sqlType, void* data, SQLINTEGER length) {
    return translation.translate(BaseTranslationLibrary::TO_DATA_SOURCE, translateOption, sqlType,
                                 data, length);
}

NxStatus BaseConnection::toDriver(SQLSMALLINT sqlType, const void* in, SQLINTEGER inLength,
                                  void* out, SQLINTEGER outSize, SQLINTEGER* outLength) {
    return translation.translate(BaseTranslationLibrary::TO_DRIVER, translateOption, sqlType, in,
                                 inLength, out, outSize, outLength);
}

NxStatus BaseConnection::toDataSource(SQLSMALLINT sqlType, const void* in, SQLINTEGER inLength,
                                      void* out, SQLINTEGER outSize, SQLINTEGER* outLength) {
    return translation.translate(BaseTranslationLibrary::TO_DATA_SOURCE, translateOption, sqlType,
                                 in, inLength, out, outSize, outLength);
}
