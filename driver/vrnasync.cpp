// Asynchronous execution (SQL_ATTR_ASYNC_ENABLE): the command is sent with
// the connection in asynchronous I/O, the call answers SQL_STILL_EXECUTING,
// and each later call of the same function polls the client library until
// the server's reply begins; then the first result is read as a
// synchronous execution reads it.
//
// The connection is put in asynchronous mode (8112), where a send completes
// only once the reply begins, rather than deferred mode (8113), whose poll
// waits for the server itself and would turn the first poll into the whole
// wait.
//
// While the send is pending the client library has no query timeout to
// apply, so the statement's SQL_ATTR_QUERY_TIMEOUT is kept here: once it has
// passed, an attention stops the server and the execution fails with HYT00.
#include <chrono>

#include "driver/vrnconnection.h"
#include "driver/vrnstatement.h"
#include "framework/currentlist.h"

namespace {

constexpr uint16_t kSqlStateHY008 = 65;
constexpr uint16_t kSqlStateHYT00 = 103;
constexpr uint16_t kSqlState08S01 = 27;
// Milliseconds one poll waits for the server before the call answers
// SQL_STILL_EXECUTING.
constexpr int32_t kPollWaitMs = 10;

int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

int32_t VrnStatement::asyncCompletion(ClientConnection*, ClientCommand* done, int32_t, int32_t status) {
    VrnStatement* self = nullptr;
    int32_t length = 0;
    if (!done || ct_cmd_props(done, VC_GET, VC_PROP_USERDATA, &self, sizeof self, &length) != VC_SUCCEED ||
        length != sizeof self || !self)
        return VC_SUCCEED;
    // The send completes when the reply begins: its first result is read
    // here, inside the poll, where the client library reads at once.
    self->asyncStatus = status == VC_SUCCEED ? ct_results(done, &self->nextResultType) : status;
    return VC_SUCCEED;
}

bool VrnStatement::runsAsynchronously() const {
    if (!options.isOn(BaseStmtOptions::AsyncEnable))
        return false;
    // The describe of a prepared SELECT (SQLNumResultCols, SQLDescribeCol,
    // SQLColAttribute) runs it at once: the Driver Manager loses the
    // prepared state when such a call answers SQL_STILL_EXECUTING, and
    // refuses the SQLExecute that follows.
    uint16_t function = currentFunctionId.load(std::memory_order_acquire);
    return function == SQL_API_SQLEXECDIRECT || function == SQL_API_SQLEXECUTE || function == SQL_API_SQLPARAMDATA;
}

NxStatus VrnStatement::setAsyncIo(bool on) {
    VrnConnection* c = vrnConnection();
    if (!c->serverLink)
        return on ? NX_ERROR : NX_OK;
    int32_t mode = on ? VC_ASYNC_IO : VC_SYNC_IO;
    void* handler = on ? reinterpret_cast<void*>(&VrnStatement::asyncCompletion) : nullptr;
    if (ct_callback(nullptr, c->serverLink, VC_SET, VC_COMPLETION_CB, handler) != VC_SUCCEED ||
        ct_con_props(c->serverLink, VC_SET, VC_PROP_NETIO, &mode, sizeof mode, nullptr) != VC_SUCCEED) {
        if (!baseCurrentListHasError())
            addOdbcError(SQLSTATE_HY000);
        return NX_ERROR;
    }
    asyncIo_ = on;
    return NX_OK;
}

NxStatus VrnStatement::sendAsynchronously() {
    VrnStatement* self = this;
    if (ct_cmd_props(command, VC_SET, VC_PROP_USERDATA, &self, sizeof self, nullptr) != VC_SUCCEED ||
        setAsyncIo(true) != NX_OK) {
        ct_cancel(nullptr, command, VC_CANCEL_ALL);
        lastResults = VC_END_RESULTS;
        return NX_ERROR;
    }
    asyncStatus = VC_FAIL;
    asyncStartedMs_ = nowMs();
    int32_t rc = ct_send(command);
    if (rc != VC_SUCCEED && rc != VC_PENDING) {
        setAsyncIo(false);
        lastResults = VC_FAIL;
        if (vrnConnection()->isLinkDead())
            dropConnection();
        return NX_ERROR;
    }
    lastResults = VC_SUCCEED;
    stmtFlags |= AsyncPending;
    return NX_OK;
}

int VrnStatement::pollAsync(int32_t waitMs) {
    ClientConnection* link = vrnConnection()->serverLink;
    if (!link)
        return AsyncFailed;
    int32_t function = 0, status = 0;
    int32_t rc = ct_poll(nullptr, link, waitMs, nullptr, nullptr, &function, &status);
    if (rc == VC_SUCCEED)
        return asyncStatus == VC_FAIL ? AsyncDoneWithFailure : AsyncDone;
    if (rc == VC_NOTHING_DONE)
        return AsyncRunning;
    if (rc == VC_QUIET)
        return AsyncInterrupted;
    return AsyncFailed;
}

NxStatus VrnStatement::resumeAsyncExecution() {
    if (execMode & Cancelled) {
        // SQLCancel sent the attention; this call, the application's next
        // of the function, waits for the server's answer and reports it.
        finishAsyncIo();
        stmtFlags &= ~AsyncPending;
        addOdbcError(kSqlStateHY008);
        return NX_ERROR;
    }
    int polled = pollAsync(kPollWaitMs);
    if (polled == AsyncRunning) {
        SQLULEN limit = options.queryTimeout;
        if (!limit || nowMs() - asyncStartedMs_ < static_cast<int64_t>(limit) * 1000)
            return NX_OK; // still running: SQL_STILL_EXECUTING
        // Timed out: the server is told to stop, and its answer awaited.
        ct_cancel(vrnConnection()->serverLink, nullptr, VC_CANCEL_ATTN);
        execMode |= Cancelled;
        finishAsyncIo();
        stmtFlags &= ~AsyncPending;
        addOdbcError(kSqlStateHYT00);
        return NX_ERROR;
    }
    stmtFlags &= ~AsyncPending;
    if (setAsyncIo(false) != NX_OK)
        return NX_ERROR;
    if (polled == AsyncInterrupted || polled == AsyncFailed) {
        lastResults = VC_FAIL;
        if (!baseCurrentListHasError())
            addOdbcError(vrnConnection()->isLinkDead() ? kSqlState08S01 : static_cast<uint16_t>(SQLSTATE_HY000));
        if (vrnConnection()->isLinkDead())
            dropConnection();
        return NX_ERROR;
    }
    // The completion read the first result; the rest is read as always.
    lastResults = asyncStatus;
    int32_t first = nextResultType;
    nextResultType = 0;
    NxStatus status = readResults(first, true);
    if (vrnConnection()->isLinkDead())
        dropConnection();
    return status == NX_OK && !baseCurrentListHasError() ? NX_OK : NX_ERROR;
}

void VrnStatement::finishAsyncIo() {
    if (!asyncIo_)
        return;
    ClientConnection* link = vrnConnection()->serverLink;
    if (link && (stmtFlags & AsyncPending)) {
        // Closed or freed while the server still works: it is stopped, and
        // the link waits for its answer before it carries anything else.
        if (!(execMode & Cancelled))
            ct_cancel(link, nullptr, VC_CANCEL_ATTN);
        execMode |= Cancelled;
    }
    if (link && (execMode & Cancelled)) {
        int polled;
        while ((polled = pollAsync(VC_NO_LIMIT)) == AsyncRunning) {
        }
        // What the completion read stands; results still pending after a
        // late cancel are thrown away by the caller.
        lastResults = polled == AsyncDone || polled == AsyncDoneWithFailure ? asyncStatus : VC_CANCELLED;
        nextResultType = 0;
    }
    setAsyncIo(false);
    asyncIo_ = false;
}
