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

constexpr uint16_t kMsgOneActiveStatement = 1220;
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
    // At a disconnect the link goes first, and its commands with it.
    if (command && vrnConnection()->serverLink)
        ct_cmd_drop(command);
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
    return command && lastResults != VC_FAIL && lastResults != VC_END_RESULTS && lastResults != VC_CANCELLED &&
           ((execMode & ExecutedEarly) || (state != StateAllocated && state != StatePrepared));
}

NxStatus VrnStatement::checkActiveStatements() {
    bool busy = false;
    connection->forEachChild(connection->statements, [&](NxNode* node) {
        auto* other = static_cast<VrnStatement*>(node);
        if (other != this && other->hasPendingResults())
            busy = true;
    });
    if (busy) {
        addNativeResourceError(SQLSTATE_HY000, kMsgOneActiveStatement);
        return NX_ERROR;
    }
    return NX_OK;
}

NxStatus VrnStatement::ensureCommand() {
    if (command)
        return NX_OK;
    VrnConnection* c = vrnConnection();
    if (!c->serverLink || c->isLinkDead()) {
        addOdbcError(kSqlState08S01);
        return NX_ERROR;
    }
    if (ct_cmd_alloc(c->serverLink, &command) != VC_SUCCEED) {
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
        // A procedure's status and output values still reach their parameters.
        if (isProcedureResult(type))
            readProcedureResult(type);
        else if (type == VC_ROW_RESULT || type == VC_CURSOR_RESULT || type == VC_COMPUTE_RESULT)
            ct_cancel(nullptr, command, VC_CANCEL_CURRENT);
    }
    lastResults = rc;
    if (rc == VC_FAIL) {
        VrnConnection::removeError(kNoResultsPending);
        VrnConnection::removeError(kResultsPending);
        if (vrnConnection()->isLinkDead())
            dropConnection();
    }
    nextResultType = 0;
    return baseCurrentRecordCount() > before && baseCurrentListHasError() ? NX_ERROR : NX_OK;
}

NxStatus VrnStatement::setToPreparedState() {
    NxStatus status = NX_OK;
    if (command && lastResults == VC_SUCCEED && !(cursorState & EndOfResults) && resultColumns) {
        // Unread rows of the current result go first.
        if (ct_cancel(nullptr, command, VC_CANCEL_CURRENT) != VC_SUCCEED && vrnConnection()->isLinkDead())
            dropConnection();
    }
    if (statemenTrashResults() != NX_OK)
        status = NX_ERROR;
    cursorState &= ~EndOfResults;
    execMode &= ~Cancelled;
    nextResultType = 0;
    heldMessages_.deleteContents();
    freeUnbound();
    return status;
}

NxStatus VrnStatement::setToAllocatedState(uint16_t) {
    NxStatus status = NX_OK;
    if (command && !vrnConnection()->isLinkDead()) {
        if (lastResults == VC_SUCCEED)
            ct_cancel(nullptr, command, VC_CANCEL_ALL);
        if (statemenTrashResults() != NX_OK)
            status = NX_ERROR;
    }
    if (command && vrnConnection()->serverLink)
        ct_cmd_drop(command);
    command = nullptr;
    statementId[0] = 0;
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

void VrnStatement::cancelServerOp() {
    // Called from another thread while a call of this statement waits on
    // the server: an attention makes the server stop and the wait end.
    VrnConnection* c = vrnConnection();
    if (c->serverLink)
        ct_cancel(c->serverLink, nullptr, VC_CANCEL_ATTN);
}

NxStatus VrnStatement::cancelAsyncOp() {
    VrnConnection* c = vrnConnection();
    int32_t rc = c->serverLink ? ct_cancel(c->serverLink, nullptr, VC_CANCEL_ATTN) : VC_FAIL;
    if (rc != VC_SUCCEED && rc != VC_BUSY && rc != VC_PENDING)
        return NX_ERROR;
    lastResults = VC_CANCELLED;
    execMode |= Cancelled;
    return NX_OK;
}

void VrnStatement::dropConnection() {
    // The command is forgotten: its connection is the connection's own link,
    // which the connection releases once, at its disconnect.
    if (command) {
        if (ct_cancel(nullptr, command, VC_CANCEL_ALL) != VC_SUCCEED || vrnConnection()->isLinkDead()) {
            ct_cmd_drop(command);
            command = nullptr;
            statementId[0] = 0;
        }
    }
    lastResults = VC_END_RESULTS;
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
