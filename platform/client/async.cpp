// Asynchronous network I/O: a call on a connection in mode 8112 or 8113
// starts an operation and answers VC_PENDING; ct_poll completes it on the
// caller's thread and runs the completion callback (docs/protocol.md, 15).
#include <chrono>

#include "platform/client/clientlibrary.h"
#include "platform/client/clientstate.h"
#include "platform/vrnexport.h"

namespace {

// A handler on the connection goes before the one of its context; null means that neither has one.
CompletionHandler handlerOf(ClientConnection* c) {
    return c->completionHandler ? c->completionHandler : c->context->completionHandler;
}

// Whether the pending operation can be completed without waiting for the
// server: a deferred one always (the poll does the work), an asynchronous
// one when the server's bytes are there.
bool ready(ClientConnection* c, int milliseconds) {
    // Held for the whole function, the wait at the end included, so other calls that take this
    // lock wait as well.
    CallGuard call(c->callLock);
    // A connection that is dead or has no endpoint counts as ready too: no bytes will come, and
    // completing lets the caller learn the outcome.
    if (c->asyncDeferred || c->dead || !c->endpoint) return true;
    // Without an open reply there is nothing to wait for. A send is left out of this test because
    // it has its own ways to be ready.
    if (c->asyncFunction != VC_FN_SEND && !c->replyOpen) return true;
    ClientCommand* cmd = c->asyncCommand;
    // In these phases the next result can be told from what has already been read. The command is
    // looked at only for results and fetches.
    if (c->asyncFunction == VC_FN_RESULTS &&
        (cmd->phase == Phase::RowsDone || cmd->phase == Phase::DonePending ||
         cmd->phase == Phase::Held || cmd->phase == Phase::Described || cmd->phase == Phase::Ended))
        return true;
    if (c->asyncFunction == VC_FN_FETCH && cmd->phase != Phase::InRows) return true;
    // Bytes already taken from the network no longer make the endpoint readable, so they have to
    // be looked for before waiting on it.
    if (c->reader->available() > 0 || c->reader->hasBufferedInput()) return true;
    return c->endpoint->waitReadable(milliseconds);
}

// Does the pending operation's work and runs the callback.
int32_t complete(ClientConnection* c, ClientConnection** outCon, ClientCommand** outCmd,
                 int32_t* outFunction, int32_t* outStatus) {
    CallGuard call(c->callLock);
    // Copied first, because the fields are cleared before the work begins, while the callback and
    // the outputs still need the values.
    const int32_t function = c->asyncFunction;
    ClientCommand* cmd = c->asyncCommand;
    c->asyncFunction = 0;
    c->asyncCommand = nullptr;
    // While this is set, asynchronous() answers false and asyncIdle() true, so calls made by the
    // work or by the callback run to their end instead of starting another operation or being
    // refused.
    c->polling = true;
    int32_t status = VC_SUCCEED;
    // A send has nothing left to do here; it fails only if the connection died in the meantime.
    if (function == VC_FN_SEND) status = c->dead ? VC_FAIL : VC_SUCCEED;
    else if (function == VC_FN_RESULTS) status = resultsNow(cmd, c->asyncResultType);
    else if (function == VC_FN_FETCH) status = fetchNow(cmd, c->asyncRows);
    // Called with polling still set and before the outputs are written. A ct_poll on this
    // connection from inside the callback gets VC_BUSY.
    if (CompletionHandler h = handlerOf(c)) h(c, cmd, function, status);
    c->polling = false;
    if (outCon) *outCon = c;
    if (outCmd) *outCmd = cmd;
    if (outFunction) *outFunction = function;
    if (outStatus) *outStatus = status;
    // Says that an operation was completed, not that it went well; its own result is in outStatus.
    return VC_SUCCEED;
}

} // namespace

// False during a completion even in an asynchronous mode, since the work must then be done on the
// spot.
bool asynchronous(const ClientConnection* c) {
    return !c->polling && (c->netio == VC_ASYNC_IO || c->netio == VC_DEFER_IO);
}

// To be asked before a new operation: the connection has room for one pending function, and
// starting another would overwrite it.
bool asyncIdle(ClientConnection* c) {
    if (!c->asyncFunction || c->polling) return true;
    c->post(163, VC_SEV_USAGE, "an asynchronous operation is under way on this connection: poll for it first.");
    return false;
}

// Only notes what is to be done later. The two pointers are kept until ct_poll completes the
// operation, so the caller's variables must live until then.
int32_t startAsync(ClientConnection* c, ClientCommand* cmd, int32_t function, int32_t* resultType,
                   int32_t* rowsRead) {
    c->asyncFunction = function;
    c->asyncCommand = cmd;
    c->asyncResultType = resultType;
    c->asyncRows = rowsRead;
    c->asyncDeferred = c->netio == VC_DEFER_IO;
    return VC_PENDING;
}

// Completes at most one operation per call. With a connection it looks at that one, otherwise at
// all of the context that have something pending. VC_QUIET means that nothing is pending,
// VC_NOTHING_DONE that the time ran out first.
VRN_EXPORT int32_t ct_poll(ClientContext* context, ClientConnection* connection,
                           int32_t milliseconds, ClientConnection** completedConnection,
                           ClientCommand** completedCommand, int32_t* function, int32_t* status) {
    if (connection && !validConnection(connection)) return VC_FAIL;
    if (!connection && !validContext(context)) return VC_FAIL;
    if (milliseconds < 0 && milliseconds != VC_NO_LIMIT) {
        if (connection) connection->post(103, VC_SEV_USAGE, "bad wait.");
        return VC_FAIL;
    }
    // Cleared before the early returns below, so a caller does not take an older connection or
    // command for a completed one.
    if (completedConnection) *completedConnection = nullptr;
    if (completedCommand) *completedCommand = nullptr;
    std::vector<ClientConnection*> pending;
    if (connection) {
        if (connection->polling) return VC_BUSY; // a completion callback of this connection is running
        if (connection->asyncFunction) pending.push_back(connection);
    } else {
        for (ClientConnection* c : context->connections)
            if (c->asyncFunction && !c->polling) pending.push_back(c);
    }
    if (pending.empty()) return VC_QUIET;
    // The steady clock does not jump when the system time is set, so the limit stays right.
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        // The first ready one in list order is taken; others that are ready wait for the next
        // ct_poll.
        for (ClientConnection* c : pending)
            if (ready(c, 0)) return complete(c, completedConnection, completedCommand, function, status);
        int left = -1;
        if (milliseconds != VC_NO_LIMIT) {
            auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - start)
                             .count();
            // With a wait of 0 the connections are looked at once, and then 0 >= 0 ends the call
            // here.
            if (spent >= milliseconds) return VC_NOTHING_DONE;
            left = int(milliseconds - spent);
        }
        // One connection: wait on it; several: look at each in turn.
        int slice = pending.size() == 1 ? left : (left < 0 || left > 20 ? 20 : left);
        // A single connection can wait for all the time that is left. With several, and 50
        // milliseconds left, the slice is 20, so that the others are looked at again soon.
        if (pending.size() == 1) {
            if (ready(pending[0], slice))
                return complete(pending[0], completedConnection, completedCommand, function, status);
            // The wait above used up the whole limit. Without a limit the loop goes round again.
            if (milliseconds != VC_NO_LIMIT) return VC_NOTHING_DONE;
        } else {
            // Serves only as a pause that ends early if the first connection gets data. The result
            // is dropped because the next pass asks all of them again.
            ready(pending[0], slice);
        }
    }
}

// Runs the completion callback with the caller's own values. A pending operation is neither
// completed nor cleared, so ct_poll still finds it afterwards.
VRN_EXPORT int32_t ct_wakeup(ClientConnection* connection, ClientCommand* command,
                             int32_t function, int32_t status) {
    if (!validConnection(connection)) return VC_FAIL;
    if (command && !validCommand(command)) return VC_FAIL;
    CallGuard call(connection->callLock);
    connection->routine = "ct_wakeup";
    CompletionHandler h = handlerOf(connection);
    // Unlike complete(), which goes on without a handler, this call has no other purpose and
    // fails.
    if (!h) {
        connection->post(181, VC_SEV_USAGE, "no completion callback is installed.");
        return VC_FAIL;
    }
    h(connection, command, function, status);
    return VC_SUCCEED;
}
