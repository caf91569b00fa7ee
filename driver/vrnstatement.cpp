// The statement's command and its life: statement ids, the one-active-
// statement rule of a connection, discarding unread results, closing back
// to prepared or to allocated, cancelling, and losing the link.
#include "driver/vrnstatement.h"

#include <atomic>

#include "driver/vrnconnection.h"
#include "driver/vrndescriptor.h"
#include "framework/basedescriptor.h"
#include "framework/currentlist.h"
#include "support/ram.h"

namespace {

constexpr uint16_t kMsgOneActiveStatement = 1220, kMsgOneAsyncStatement = 1222;
constexpr uint16_t kSqlState08S01 = 27;
// Client messages that a completed discard leaves behind harmlessly.
constexpr int32_t kNoResultsPending = 181, kResultsPending = 163;

// Statement ids need only differ between the statements of one connection;
// one counter for the process gives that.
std::atomic<uint32_t> statementIdCounter{0};

} // namespace

VrnStatement::VrnStatement(VrnConnection* owner) : BaseStatement(owner) {
    heldMessages_.setOwnsContents(true);
}

VrnStatement::~VrnStatement() {
    freeUnbound();
    ramFree(translated_);
    // A disconnect makes every statement forget its command before the
    // links go; a command still held here is on a live link.
    if (command)
        ct_cmd_drop(command);
    vrnConnection()->giveBackSpareLink(ownConnection);
}

VrnConnection* VrnStatement::vrnConnection() const {
    return static_cast<VrnConnection*>(connection);
}

void VrnStatement::getStmtID() {
    static const char hex[] = "0123456789ABCDEF";
    uint32_t value = ++statementIdCounter;
    statementId[0] = 'S';
    // The counter's bytes from the least significant on, two digits each.
    for (int i = 0; i < 4; ++i) {
        auto byte = static_cast<uint8_t>(value >> (8 * i));
        statementId[1 + 2 * i] = hex[byte >> 4];
        statementId[2 + 2 * i] = hex[byte & 0xf];
    }
    statementId[9] = 0;
}

bool VrnStatement::hasPendingResults() const {
    // A cursor's rows are held by its command: the link is free meanwhile.
    return command && lastResults != VC_FAIL && lastResults != VC_END_RESULTS && lastResults != VC_CANCELLED &&
           !(cursorState & CursorOpen) &&
           ((execMode & ExecutedEarly) || (state != StateAllocated && state != StatePrepared));
}

ClientConnection* VrnStatement::linkInUse() const {
    return ownConnection ? ownConnection : vrnConnection()->serverLink;
}

NxStatus VrnStatement::checkActiveStatements() {
    VrnConnection* c = vrnConnection();
    ClientConnection* mine = linkInUse();
    bool direct = c->selectMethod == 1 && c->autocommit == SQL_AUTOCOMMIT_ON;
    bool busy = false, asyncBusy = false, counted = false;
    c->forEachChild(c->statements, [&](NxNode* node) {
        auto* other = static_cast<VrnStatement*>(node);
        if (other == this || !other->command || other->linkInUse() != mine)
            return;
        // Cursors share the link, but only one operation may be pending on it.
        if (c->selectMethod == 0 && (other->stmtFlags & AsyncPending))
            asyncBusy = true;
        else if (other->hasPendingResults() || (other->stmtFlags & AsyncPending))
            (direct ? counted : busy) = true;
    });
    if (asyncBusy) {
        addNativeResourceError(SQLSTATE_HY000, kMsgOneAsyncStatement);
        return NX_ERROR;
    }
    if (busy) {
        addNativeResourceError(SQLSTATE_HY000, kMsgOneActiveStatement);
        return NX_ERROR;
    }
    // The statement goes on a link of its own while the other's results wait.
    if (counted && !ownConnection)
        return useOwnConnection();
    return NX_OK;
}

NxStatus VrnStatement::ensureCommand() {
    if (command)
        return NX_OK;
    VrnConnection* c = vrnConnection();
    ClientConnection* link = linkInUse();
    if (!link || c->isLinkDead(link)) {
        addOdbcError(kSqlState08S01);
        return NX_ERROR;
    }
    if (ct_cmd_alloc(link, &command) != VC_SUCCEED) {
        command = nullptr;
        if (!baseCurrentListHasError())
            addOdbcError(SQLSTATE_HY001);
        return NX_ERROR;
    }
    getStmtID();
    lastResults = VC_END_RESULTS;
    return NX_OK;
}

NxStatus VrnStatement::statemenTrashResults() {
    if (!command || lastResults == VC_FAIL || lastResults == VC_END_RESULTS || lastResults == VC_CANCELLED)
        return NX_OK;
    uint32_t before = baseCurrentRecordCount();
    int32_t type = 0;
    int32_t rc;
    while ((rc = ct_results(command, &type)) == VC_SUCCEED) {
        if (type == VC_ROW_RESULT || type == VC_CURSOR_RESULT || type == VC_PARAM_RESULT ||
            type == VC_STATUS_RESULT || type == VC_COMPUTE_RESULT)
            ct_cancel(nullptr, command, VC_CANCEL_CURRENT);
    }
    lastResults = rc;
    if (rc == VC_FAIL) {
        VrnConnection::removeError(kNoResultsPending);
        VrnConnection::removeError(kResultsPending);
        if (vrnConnection()->isLinkDead(linkInUse()))
            dropConnection();
    }
    nextResultType = 0;
    return baseCurrentRecordCount() > before && baseCurrentListHasError() ? NX_ERROR : NX_OK;
}

NxStatus VrnStatement::setToPreparedState() {
    NxStatus status = NX_OK;
    VrnConnection* c = vrnConnection();
    if (command && lastResults == VC_SUCCEED && !(cursorState & EndOfResults) && resultColumns &&
        !(cursorState & CursorOpen)) {
        // Unread rows of the current result go first.
        if (ct_cancel(nullptr, command, VC_CANCEL_CURRENT) != VC_SUCCEED && c->isLinkDead(linkInUse()))
            dropConnection();
    }
    if (statemenTrashResults() != NX_OK)
        status = NX_ERROR;
    // A cursor declared on the text goes with its close, which waits for
    // the statement's next send; one on the dynamic statement is closed and
    // stays declared for the next execution.
    if (mayDeferClose())
        execMode |= ClosePending;
    else if ((cursorState & CursorOpen) && closeCursor(false) != NX_OK)
        status = NX_ERROR;
    cursorState &= ~EndOfResults;
    execMode &= ~Cancelled;
    nextResultType = 0;
    heldMessages_.deleteContents();
    freeUnbound();
    // Under SelectMethod 1 a link of its own goes back to the pool.
    if (ownConnection)
        releaseOwnConnection();
    return status;
}

NxStatus VrnStatement::releaseServerObjects() {
    NxStatus status = NX_OK;
    if (command && !vrnConnection()->isLinkDead(linkInUse())) {
        if (lastResults == VC_SUCCEED)
            ct_cancel(nullptr, command, VC_CANCEL_ALL);
        if (statemenTrashResults() != NX_OK)
            status = NX_ERROR;
        if (command && closeCursor(true) != NX_OK)
            status = NX_ERROR;
        if (command && deallocateDynamic() != NX_OK)
            status = NX_ERROR;
    }
    forgetCommand();
    execMode &= ~LinkLost;
    return status;
}

NxStatus VrnStatement::setToAllocatedState(uint16_t dropping) {
    if (!dropping && mayDeferClose()) {
        // Everything but the cursor's close goes now; the command and the
        // id stay for the close.
        NxStatus status = statemenTrashResults();
        cursorState &= CursorDeclared | CursorOpen;
        execMode = CursorOnText | ClosePending;
        serverRowCount = 0;
        boundColumns = 0;
        nextResultType = 0;
        lastResults = VC_END_RESULTS;
        heldMessages_.deleteContents();
        freeUnbound();
        return status;
    }
    NxStatus status = releaseServerObjects();
    if (ownConnection)
        releaseOwnConnection();
    cursorState = 0;
    execMode = 0;
    serverRowCount = 0;
    boundColumns = 0;
    nextResultType = 0;
    lastResults = VC_END_RESULTS;
    heldMessages_.deleteContents();
    freeUnbound();
    return status;
}

void VrnStatement::forgetCommand() {
    if (command)
        ct_cmd_drop(command);
    command = nullptr;
    statementId[0] = 0;
    cursorState &= ~(CursorDeclared | CursorOpen);
    execMode &= ~(DynamicPrepared | CursorOnText | ClosePending);
    lastResults = VC_END_RESULTS;
    nextResultType = 0;
    batchRow = batchRows = 0;
}

void VrnStatement::cancelServerOp() {
    // Called from another thread while a call of this statement waits on
    // the server: an attention makes the server stop and the wait end.
    if (ClientConnection* link = linkInUse())
        ct_cancel(link, nullptr, VC_CANCEL_ATTN);
}

NxStatus VrnStatement::cancelAsyncOp() {
    ClientConnection* link = linkInUse();
    int32_t rc = link ? ct_cancel(link, nullptr, VC_CANCEL_ATTN) : VC_FAIL;
    if (rc != VC_SUCCEED && rc != VC_BUSY && rc != VC_PENDING)
        return NX_ERROR;
    lastResults = VC_CANCELLED;
    execMode |= Cancelled;
    return NX_OK;
}

void VrnStatement::dropConnection() {
    VrnConnection* c = vrnConnection();
    ClientConnection* link = linkInUse();
    lastResults = VC_END_RESULTS;
    if (command && !c->isLinkDead(link) && ct_cancel(nullptr, command, VC_CANCEL_ALL) == VC_SUCCEED &&
        !c->isLinkDead(link))
        return; // the link lives: only this command's results went
    // The link is gone: every statement on it forgets its command. A spare
    // link is closed and dropped here, once; the connection's own link
    // stays until the disconnect, which reports it dead.
    if (ownConnection) {
        forgetCommand();
        execMode |= LinkLost;
        ownConnection = nullptr;
        c->closeLink(link);
        return;
    }
    c->forEachChild(c->statements, [&](NxNode* node) {
        auto* statement = static_cast<VrnStatement*>(node);
        if (!statement->ownConnection && statement->command) {
            statement->forgetCommand();
            statement->execMode |= LinkLost;
        }
    });
}

bool VrnStatement::recordedSince(uint32_t from, std::initializer_list<int32_t> natives) {
    NxErrorList* list = NxErrorKeeper::currentList();
    for (uint32_t i = from; list && i < list->count; ++i)
        for (int32_t native : natives)
            if (list->at(i)->nativeError == native)
                return true;
    return false;
}

void VrnStatement::holdMessagesFrom(uint32_t from) {
    NxErrorList* list = NxErrorKeeper::currentList();
    if (!list || list->memoryErrorPending())
        return;
    uint32_t at = heldMessages_.count;
    while (list->count > from) {
        NxError* record = list->removeLastError();
        if (!record)
            break;
        if (heldMessages_.addAtIndex(record, at) != NX_OK) {
            NxErrorKeeper::addError(record); // kept where it was
            return;
        }
    }
}

void VrnStatement::restoreHeldMessages() {
    for (uint32_t i = 0; i < heldMessages_.count; ++i)
        NxErrorKeeper::addError(static_cast<NxError*>(heldMessages_.getAt(i)));
    heldMessages_.count = 0; // handed over, not deleted
}

void VrnStatement::freeUnbound() {
    for (uint16_t i = 0; unbound_ && i < unboundCount_; ++i)
        ramFree(unbound_[i].data);
    ramFree(unbound_);
    unbound_ = nullptr;
    unboundCount_ = 0;
}
