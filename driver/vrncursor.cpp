// Server cursors. A SELECT under SelectMethod 0 runs as a cursor named by
// the statement id: declared on its text, or on its dynamic statement when
// SQLPrepare prepared one. The rows per fetch are set to ArraySize before
// every open, so each round trip brings ArraySize rows; the client library
// gathers cursor operations until ct_send, so a cursor on the text goes in
// one send (declare, rows and open) and one on a dynamic statement in one
// send (rows and open). Its rows are held by its command, so the link is
// free for other statements and cursors between fetches.
//
// A text the server cannot make a cursor (7726: not a single SELECT, 7773:
// SELECT INTO or one that assigns variables, 3803 and 3804 of older
// servers) runs again without a cursor; the refusal and what the open that
// followed it said are dropped.
#include "driver/vrnconnection.h"
#include "driver/vrnstatement.h"
#include "framework/currentlist.h"

namespace {

constexpr int32_t kNotACursor = 7726, kCursorIntoOrAssign = 7773, kCursorRefusedOld = 3803,
                  kCursorRefusedOld2 = 3804;

} // namespace

NxStatus VrnStatement::openCursor(const char* text, int32_t length, bool* fallBack) {
    *fallBack = false;
    VrnConnection* c = vrnConnection();
    const bool onText = text != nullptr;
    uint32_t before = baseCurrentRecordCount();
    // The last cursor's close goes first in the same send.
    const bool closing = execMode & ClosePending;
    if (closing) {
        execMode &= ~ClosePending;
        cursorState &= ~(CursorDeclared | CursorOpen);
        if (ct_cursor(command, VC_CURSOR_CLOSE, nullptr, VC_UNUSED, nullptr, VC_UNUSED, VC_DEALLOC) != VC_SUCCEED)
            return NX_ERROR;
    }
    if (onText) {
        int32_t option = (prepFlags & ForUpdate) ? VC_UNUSED : VC_READ_ONLY;
        if (ct_cursor(command, VC_CURSOR_DECLARE, statementId, VC_NULLTERM, text, length, option) != VC_SUCCEED)
            return NX_ERROR;
    }
    int32_t rows = c->arraySize ? c->arraySize : 1;
    bool gathered = ct_cursor(command, VC_CURSOR_ROWS, nullptr, VC_UNUSED, nullptr, VC_UNUSED, rows) == VC_SUCCEED &&
                    ct_cursor(command, VC_CURSOR_OPEN, nullptr, VC_UNUSED, nullptr, VC_UNUSED, VC_UNUSED) == VC_SUCCEED;
    if (sendGathered(gathered, true) != NX_OK)
        return NX_ERROR;
    if (onText)
        execMode |= CursorOnText;
    // The close's done comes first, then the declare's, then the open's rows.
    bool closeAnswered = !closing, declareAnswered = !onText, declareFailed = false, openFailed = false;
    uint32_t afterDeclare = before;
    int32_t type = 0;
    while ((lastResults = ct_results(command, &type)) == VC_SUCCEED) {
        if (type == VC_CMD_SUCCEED || type == VC_CMD_FAIL) {
            if (!closeAnswered) {
                // A cursor that could not be closed is the server's loss
                // alone: the application closed it long ago.
                closeAnswered = true;
                baseDropRecordsAfter(before);
            } else if (!declareAnswered) {
                declareAnswered = true;
                declareFailed = type == VC_CMD_FAIL;
                afterDeclare = baseCurrentRecordCount();
                if (!declareFailed)
                    cursorState |= CursorDeclared;
            } else if (type == VC_CMD_FAIL) {
                openFailed = true;
            }
            continue;
        }
        if (type == VC_CURSOR_RESULT || type == VC_ROW_RESULT) {
            cursorState |= CursorDeclared | CursorOpen;
            serverRowCount = -1;
            return describeResult() == NX_OK && bindColumns() == NX_OK ? NX_OK : NX_ERROR;
        }
        if (type != VC_CMD_DONE)
            ct_cancel(nullptr, command, VC_CANCEL_CURRENT);
    }
    if (lastResults != VC_END_RESULTS) {
        if (!baseCurrentListHasError())
            addOdbcError(SQLSTATE_HY000);
        return NX_ERROR;
    }
    if (declareFailed) {
        // The open that followed the refused declare only says the cursor
        // does not exist.
        baseDropRecordsAfter(afterDeclare);
        execMode &= ~CursorOnText;
        if (recordedSince(before, {kNotACursor, kCursorIntoOrAssign, kCursorRefusedOld, kCursorRefusedOld2})) {
            baseDropRecordsAfter(before);
            *fallBack = true;
            return NX_OK;
        }
        return NX_ERROR;
    }
    if (!openFailed && !baseCurrentListHasError())
        addOdbcError(SQLSTATE_HY000); // a successful open always brings its rows
    // A cursor on the text that did not open goes, so the next execution
    // may declare it again.
    if (onText && (cursorState & CursorDeclared))
        closeCursor(true);
    return NX_ERROR;
}

bool VrnStatement::mayDeferClose() const {
    return command && !ownConnection && (cursorState & CursorOpen) && (execMode & CursorOnText) &&
           !(execMode & (DynamicPrepared | LinkLost)) && !vrnConnection()->isLinkDead(linkInUse());
}

NxStatus VrnStatement::sendPendingClose() {
    if (!(execMode & ClosePending))
        return NX_OK;
    execMode &= ~ClosePending;
    return closeCursor(true);
}

NxStatus VrnStatement::closeCursor(bool deallocate) {
    execMode &= ~ClosePending;
    if (!command || !(cursorState & (CursorDeclared | CursorOpen)))
        return NX_OK;
    deallocate = deallocate || (execMode & CursorOnText);
    int32_t rc = VC_SUCCEED;
    if (cursorState & CursorOpen)
        rc = ct_cursor(command, VC_CURSOR_CLOSE, nullptr, VC_UNUSED, nullptr, VC_UNUSED,
                       deallocate ? VC_DEALLOC : VC_UNUSED);
    else if (deallocate)
        rc = ct_cursor(command, VC_CURSOR_DEALLOC, nullptr, VC_UNUSED, nullptr, VC_UNUSED, VC_UNUSED);
    else
        return NX_OK; // declared and closed already
    cursorState &= ~CursorOpen;
    if (deallocate) {
        cursorState &= ~CursorDeclared;
        execMode &= ~CursorOnText;
    }
    if (rc != VC_SUCCEED)
        return NX_ERROR;
    return sendAndDrain();
}
