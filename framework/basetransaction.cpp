// What the end of a transaction does to the connection's statements: the
// driver's cursor commit or rollback behaviour applied to each of them.
#include "framework/baseconnection.h"

#include "framework/baseconnectinfo.h"
#include "framework/basestatement.h"

namespace {

enum : uint32_t { WaReprepareAfterCommit = 0x1 };

} // namespace

NxStatus BaseConnection::applyCursorBehaviour(uint32_t behaviour) {
    if (behaviour == SQL_CB_PRESERVE)
        return NX_OK;
    NxStatus status = NX_OK;
    // A failure on one statement fails the call; the others are still done.
    forEachChild(statements, [&](NxNode* node) {
        auto* s = static_cast<BaseStatement*>(node);
        if (s->state == BaseStatement::StateAllocated)
            return;
        NxStatus done = NX_OK;
        if (behaviour == SQL_CB_DELETE) {
            if (workArounds & WaReprepareAfterCommit) {
                // Prepared again at its next execution.
                done = s->closeToPrepared();
                s->stmtFlags |= BaseStatement::NeedsReprepare;
            } else {
                done = s->resetToAllocated(0);
            }
        } else if (s->state >= BaseStatement::StateExecuted) {
            // SQL_CB_CLOSE: the cursor closes as SQLFreeStmt(SQL_CLOSE) closes it.
            done = s->prepareKind == BaseStatement::PreparedBySQLPrepare ? s->closeToPrepared()
                                                                         : s->resetToAllocated(0);
        }
        if (done != NX_OK)
            status = NX_ERROR;
    });
    return status;
}
