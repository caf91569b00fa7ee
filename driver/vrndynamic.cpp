// Dynamic statements: a SQLPrepare'd statement with parameters is prepared
// once on the server under the statement id (its `?` markers kept), its
// result described from the prepare without running it, and executed with
// each execution's parameters; a SELECT under SelectMethod 0 gets a cursor
// declared on it, which each execution opens. The server statement is
// deallocated when the statement is reset or freed.
//
// A text the server cannot prepare (a batch, EXEC, DDL ...) is refused with
// 2782 (or 124); it then goes as a language command at every execution, and
// the refusal is nobody's business but the driver's.
#include "driver/vrnconnection.h"
#include "driver/vrnstatement.h"
#include "framework/basesqlstring.h"
#include "framework/currentlist.h"

namespace {

// The server cannot prepare this text.
constexpr int32_t kCannotPrepare = 2782, kCannotPrepareOld = 124;
// The prepare failed for a reason that a language command does not meet.
constexpr int32_t kPrepareUnsupported = 192, kPrepareNotAllowed = 111, kPrepareRefused = 41;
// The prepared statement cannot be a cursor.
constexpr int32_t kNotACursor = 7726, kCursorIntoOrAssign = 7773;

} // namespace

NxStatus VrnStatement::prepareDynamic(const BaseSqlString* text) {
    if (!text) {
        addOdbcError(SQLSTATE_HY010);
        return NX_ERROR;
    }
    if (checkActiveStatements() != NX_OK || ensureCommand() != NX_OK || sendPendingClose() != NX_OK)
        return NX_ERROR;
    NxString sql;
    if (sql.initialize(reinterpret_cast<const char*>(text->text), text->length) != NX_OK)
        return NX_ERROR;
    if (connection->translation.isLoaded() && sql.length &&
        connection->toDataSource(SQL_VARCHAR, sql.text, static_cast<SQLINTEGER>(sql.length)) != NX_OK)
        return NX_ERROR;
    uint32_t before = baseCurrentRecordCount();
    if (ct_dynamic(command, VC_PREPARE, statementId, VC_NULLTERM, sql.text, static_cast<int32_t>(sql.length)) !=
        VC_SUCCEED)
        return NX_ERROR;
    if (sendAndDrain() != NX_OK) {
        if (recordedSince(before, {kCannotPrepare, kCannotPrepareOld, kPrepareUnsupported,
                                                  kPrepareNotAllowed, kPrepareRefused}) &&
            !vrnConnection()->isLinkDead(linkInUse())) {
            baseDropRecordsAfter(before);
            execMode |= LanguageCommand;
            return NX_OK;
        }
        return NX_ERROR;
    }
    execMode |= DynamicPrepared;
    // Its result as the prepare described it, without running it.
    deleteResultDescription();
    freeUnbound();
    resultColumns = 0;
    if (ct_dynamic(command, VC_DESCRIBE_OUTPUT, statementId, VC_NULLTERM, nullptr, VC_UNUSED) != VC_SUCCEED ||
        sendAndDrain() != NX_OK)
        return NX_ERROR;
    resultDescribed = true;
    if (!(cursorState & UseCursor) || resultColumns == 0) {
        cursorState &= ~UseCursor;
        return NX_OK;
    }
    // The cursor takes the statement's id as its name.
    before = baseCurrentRecordCount();
    if (ct_dynamic(command, VC_CURSOR_DECLARE, statementId, VC_NULLTERM, statementId, VC_NULLTERM) != VC_SUCCEED)
        return NX_ERROR;
    if (sendAndDrain() != NX_OK) {
        if (!recordedSince(before, {kNotACursor, kCursorIntoOrAssign}))
            return NX_ERROR;
        baseDropRecordsAfter(before);
        cursorState &= ~UseCursor; // executed without a cursor
        return NX_OK;
    }
    cursorState |= CursorDeclared;
    return NX_OK;
}

NxStatus VrnStatement::sendDynamicExecute() {
    if (sendGathered(ct_dynamic(command, VC_EXECUTE, statementId, VC_NULLTERM, nullptr, VC_UNUSED) == VC_SUCCEED,
                     true) != NX_OK)
        return NX_ERROR;
    lastResults = VC_SUCCEED;
    return readResults(0, false);
}

NxStatus VrnStatement::deallocateDynamic() {
    if (!(execMode & DynamicPrepared) || !command)
        return NX_OK;
    execMode &= ~DynamicPrepared;
    if (ct_dynamic(command, VC_DEALLOC, statementId, VC_NULLTERM, nullptr, VC_UNUSED) != VC_SUCCEED)
        return NX_ERROR;
    return sendAndDrain();
}

NxStatus VrnStatement::sendAndDrain() {
    setQueryTimeout();
    if (ct_send(command) != VC_SUCCEED) {
        lastResults = VC_FAIL;
        if (vrnConnection()->isLinkDead(linkInUse()))
            dropConnection();
        return NX_ERROR;
    }
    bool failed = false;
    int32_t type = 0;
    while ((lastResults = ct_results(command, &type)) == VC_SUCCEED) {
        switch (type) {
        case VC_CMD_FAIL:
            failed = true;
            break;
        case VC_DESCRIBE_RESULT:
            if (describeResult() != NX_OK)
                failed = true;
            break;
        case VC_ROW_RESULT:
        case VC_CURSOR_RESULT:
        case VC_PARAM_RESULT:
        case VC_STATUS_RESULT:
        case VC_COMPUTE_RESULT:
            ct_cancel(nullptr, command, VC_CANCEL_CURRENT);
            break;
        default:
            break;
        }
    }
    if (lastResults != VC_END_RESULTS) {
        failed = true;
        if (vrnConnection()->isLinkDead(linkInUse()))
            dropConnection();
    }
    if (failed && !baseCurrentListHasError())
        addOdbcError(SQLSTATE_HY000);
    return failed ? NX_ERROR : NX_OK;
}
