// Manual-commit transactions on the server: BEGIN TRANSACTION before the
// first statement that needs one, COMMIT or ROLLBACK TRANSACTION at
// SQLEndTran, and the isolation level that manual commit runs under.
//
// BEGIN TRANSACTION is sent at every isolation level: without it each
// statement would commit by itself, and a rollback would undo nothing
// while reporting success.
//
// The transaction's commands wait for the server as long as
// SQL_ATTR_CONNECTION_TIMEOUT says, by default without a limit: a statement's
// query timeout is not theirs, and a commit cut short would leave the
// application not knowing whether its work was kept.
#include <cstdint>

#include "driver/vrnconnection.h"
#include "driver/vrnstatement.h"
#include "framework/currentlist.h"

namespace {

constexpr uint16_t kSqlState08S01 = 27;
// The server's "no transaction is active" for an end that found none.
constexpr int32_t kNoTransactionActive = 114;

constexpr char kBegin[] = "BEGIN TRANSACTION";
constexpr char kCommit[] = "COMMIT TRANSACTION";
constexpr char kRollback[] = "ROLLBACK TRANSACTION";

// The errors on the current list, a pending memory error counted: a step
// failed when the count grew.
uint32_t errorCount() {
    NxErrorList* list = NxErrorKeeper::currentList();
    if (!list)
        return 0;
    uint32_t errors = list->memoryErrorPending() ? 1 : 0;
    for (uint32_t i = 0; i < list->count; ++i)
        if (!list->at(i)->isWarning())
            ++errors;
    return errors;
}

SQLUINTEGER numberOf(SQLPOINTER value) {
    return static_cast<SQLUINTEGER>(reinterpret_cast<uintptr_t>(value));
}

} // namespace

void VrnConnection::setTransactionTimeout() {
    int32_t seconds = connectionTimeout == 0 || connectionTimeout > INT32_MAX ? VC_NO_LIMIT
                                                                              : static_cast<int32_t>(connectionTimeout);
    if (context)
        ct_config(context, VC_SET, VC_PROP_QUERY_TIMEOUT, &seconds, sizeof seconds, nullptr);
}

void VrnConnection::forgetTransactionCommand() {
    if (transactionCommand && serverLink)
        ct_cmd_drop(transactionCommand);
    transactionCommand = nullptr;
}

NxStatus VrnConnection::startTransaction() {
    if (!serverLink || isLinkDead()) {
        addOdbcError(kSqlState08S01);
        return NX_ERROR;
    }
    forgetTransactionCommand();
    uint32_t before = errorCount();
    if (ct_cmd_alloc(serverLink, &transactionCommand) != VC_SUCCEED) {
        transactionCommand = nullptr;
        return errorCount() > before ? NX_ERROR : NX_OK;
    }
    setTransactionTimeout();
    bool failed = ct_command(transactionCommand, VC_LANG_CMD, kBegin, sizeof kBegin - 1, VC_UNUSED) != VC_SUCCEED ||
                  ct_send(transactionCommand) != VC_SUCCEED;
    if (!failed) {
        int32_t type = 0;
        while ((lastResultsCode = ct_results(transactionCommand, &type)) == VC_SUCCEED) {
            if (type == VC_CMD_FAIL) {
                failed = true;
                break;
            }
        }
        if (lastResultsCode != VC_END_RESULTS && lastResultsCode != VC_SUCCEED)
            failed = true;
    }
    if (failed || errorCount() > before) {
        if (lastResultsCode == VC_SUCCEED)
            ct_cancel(nullptr, transactionCommand, VC_CANCEL_ALL);
        forgetTransactionCommand();
        if (errorCount() == before)
            addOdbcError(isLinkDead() ? kSqlState08S01 : static_cast<uint16_t>(SQLSTATE_HY000));
        return NX_ERROR;
    }
    return NX_OK;
}

NxStatus VrnConnection::endTransaction(SQLUSMALLINT completion) {
    if (!transactionCommand)
        return NX_OK;
    // Results still pending hold the link: they go first, so the end can
    // be sent. The statement's cursor stays open for the application (and
    // the Driver Manager), but its next fetch says the rows are gone rather
    // than finding no more.
    forEachChild(statements, [](NxNode* node) {
        auto* statement = static_cast<VrnStatement*>(node);
        if (!statement->hasPendingResults())
            return;
        statement->setToAllocatedState(0);
        statement->execMode |= VrnStatement::ResultDiscarded;
    });
    uint32_t before = errorCount();
    const char* text = completion == SQL_COMMIT ? kCommit : kRollback;
    int32_t length = static_cast<int32_t>(completion == SQL_COMMIT ? sizeof kCommit - 1 : sizeof kRollback - 1);
    setTransactionTimeout();
    bool sent = serverLink && !isLinkDead() &&
                ct_command(transactionCommand, VC_LANG_CMD, text, length, VC_UNUSED) == VC_SUCCEED &&
                ct_send(transactionCommand) == VC_SUCCEED;
    if (sent) {
        int32_t type = 0;
        lastResultsCode = ct_results(transactionCommand, &type);
        sent = lastResultsCode == VC_SUCCEED && type != VC_CMD_FAIL;
        conTrashResults(transactionCommand);
    }
    if (sent && errorCount() == before) {
        forgetTransactionCommand();
        return NX_OK;
    }
    // The transaction stays open for a retry, unless the server is gone
    // (the framework then forgets it). A server that says no transaction
    // was open has nothing to retry either.
    if (isLinkDead()) {
        if (errorCount() == before)
            addOdbcError(kSqlState08S01);
        forgetTransactionCommand();
        return NX_ERROR;
    }
    if (lastResultsCode == VC_SUCCEED)
        ct_cancel(nullptr, transactionCommand, VC_CANCEL_ALL);
    removeError(kNoTransactionActive);
    if (errorCount() == before) {
        forgetTransactionCommand();
        return NX_OK;
    }
    // The command stays, so that a retry sends the end again.
    return NX_ERROR;
}

NxStatus VrnConnection::setTransactionOption(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER stringLength) {
    if (attribute == SQL_ATTR_AUTOCOMMIT) {
        // Autocommit runs at read committed; manual commit at the stored level.
        bool on = numberOf(value) == SQL_AUTOCOMMIT_ON;
        if (setIsolationLevel(on ? SQL_TXN_READ_COMMITTED : isolationWhenManual) != NX_OK)
            return NX_ERROR;
        return BaseConnection::setConnectOption(attribute, value, stringLength);
    }
    if (attribute == SQL_ATTR_CONNECTION_TIMEOUT) {
        connectionTimeout = numberOf(value);
        return NX_OK;
    }
    // SQL_ATTR_TXN_ISOLATION: with manual commit already on, the next
    // transaction runs at the new level, so the server hears of it now.
    // (The framework refuses a change inside an open transaction.)
    SQLUINTEGER level = numberOf(value);
    if (autocommit == SQL_AUTOCOMMIT_OFF && serverLink && setIsolationLevel(level) != NX_OK)
        return NX_ERROR;
    isolationWhenManual = level;
    return BaseConnection::setConnectOption(attribute, value, stringLength);
}
