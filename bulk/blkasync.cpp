// Operations that talk to the server. Each is a chain of continuations on
// the descriptor's one asynchronous operation: a step makes one client call
// and pushes the step that takes its result. With synchronous network I/O
// every call answers at once and the chain runs to its end inside the
// entry point. Otherwise the library's completion handler takes the client
// library's completions, posts them to the operation, and the last steps
// restore the application's handler and wake it with the bulk call's own
// API number and final code.
#include <algorithm>
#include <mutex>
#include <new>
#include <vector>

#include "bulk/blkerror.h"
#include "bulk/blkops.h"
#include "bulk/blktables.h"

namespace bulk {

namespace {

// The descriptors whose asynchronous operations are running, so that the
// completion handler (a plain function the client library calls) finds the
// descriptor of its connection. One operation per connection at a time.
std::mutex runningLock;
std::vector<BlkDesc*> running;

void addRunning(BlkDesc* desc)
{
    std::lock_guard<std::mutex> hold(runningLock);
    running.push_back(desc);
}

void removeRunning(BlkDesc* desc)
{
    std::lock_guard<std::mutex> hold(runningLock);
    running.erase(std::remove(running.begin(), running.end(), desc), running.end());
}

BlkDesc* findRunning(ClientConnection* connection)
{
    std::lock_guard<std::mutex> hold(runningLock);
    for (BlkDesc* desc : running)
        if (desc->connection == connection)
            return desc;
    return nullptr;
}

int32_t transitionFor(int32_t event, int32_t status)
{
    switch (event) {
    case blkEvInit: return status == 1 ? blkTrInit : blkTrInitFailed;
    case blkEvRowXferIn:
        return status == BLK_HAS_TEXT ? blkTrRowInText : status == 1 ? blkTrRowInComplete
                                                                     : blkTrRowInFailed;
    case blkEvTextXferIn:
        return status == 1 ? blkTrTextInMore : status == BLK_END_DATA ? blkTrTextInDone
                                                                       : blkTrTextInFailed;
    case blkEvRowXferOut:
        return status == BLK_HAS_TEXT ? blkTrRowOutText
               : status == 1 || status == VC_ROW_FAIL || status == BLK_END_DATA ? blkTrRowOutComplete
                                                                                : blkTrRowOutFailed;
    case blkEvTextXferOut:
        return status == 1 ? blkTrTextOutMore : status == BLK_END_DATA ? blkTrTextOutDone
                                                                        : blkTrTextOutFailed;
    case blkEvDoneBatch: return blkTrDoneBatch;
    case blkEvDoneAll: return blkTrDoneAll;
    case blkEvDoneCancel: return blkTrDoneCancel;
    case blkEvSendRow: return blkTrSendRow;
    case blkEvSendText: return blkTrSendText;
    default: return 0;
    }
}

bool isSynchronous(const BlkDesc* desc) { return desc->netIoMode == VC_SYNC_IO; }

// The application's completion handler comes back, and the connection's
// settings as they were.
void restoreConnection(BlkDesc* desc)
{
    const BlkClient& client = *desc->client;
    client.callback(nullptr, desc->connection, VC_SET, VC_COMPLETION_CB,
                    reinterpret_cast<void*>(desc->savedCompletion));
    if (desc->netIoMode == VC_ASYNC_IO) {
        int32_t off = 0;
        client.conProps(desc->connection, VC_SET, VC_PROP_NOTIFY, &off, 4, nullptr);
    } else {
        client.conProps(desc->connection, VC_SET, VC_PROP_NETIO, &desc->savedNetIo, 4, nullptr);
    }
    removeRunning(desc);
}

int32_t finishOperation(ComAsyncOp* op, int32_t status)
{
    BlkDesc* desc = blkDescOf(op);
    if (desc->lastEvent == blkEvInit && status != 1)
        blkReleaseTransfer(desc);
    blkApplyTransition(desc, transitionFor(desc->lastEvent, status));
    desc->descFlags &= ~blkBusy;
    desc->wakeApi = desc->currentApi;
    desc->currentApi = blkApiNone;
    desc->finalCode = status;
    if (!isSynchronous(desc))
        restoreConnection(desc);
    return status;
}

int32_t wakeApplication(ComAsyncOp* op, int32_t status)
{
    BlkDesc* desc = blkDescOf(op);
    com_async_complete(op, status);
    // Only an entry point that answered BLK_PENDING owes the application a
    // completion; one that returned the final code has given it already.
    if (desc->returnedPending && desc->client->wakeup != nullptr)
        desc->client->wakeup(desc->connection, desc->command, desc->wakeApi, status);
    return status;
}

// A step that ran out of memory has thrown past the steps stacked after
// it: they are dropped, and the operation still ends as any failed one
// does (its failure transition, the descriptor free again, the connection
// restored), answering exhausted memory.
int32_t endWithoutMemory(ComAsyncOp* op)
{
    com_async_complete(op, BLK_NO_MEMORY);
    return finishOperation(op, BLK_NO_MEMORY);
}

int32_t completionHandler(ClientConnection* connection, ClientCommand*, int32_t, int32_t status)
{
    BlkDesc* desc = findRunning(connection);
    if (desc == nullptr)
        return 1;
    try {
        com_async_iopost(desc->asyncOperation, status);
    } catch (const std::bad_alloc&) {
        wakeApplication(desc->asyncOperation, endWithoutMemory(desc->asyncOperation));
    }
    return 1;
}

// Posts the first step's go-ahead; answers 1, or exhausted memory once the
// operation has been ended for it.
int32_t startSteps(ComAsyncOp* op)
{
    try {
        com_async_iopost(op, 1);
        return 1;
    } catch (const std::bad_alloc&) {
        return endWithoutMemory(op);
    }
}

} // namespace

BlkDesc* blkDescOf(ComAsyncOp* op)
{
    void* data = nullptr;
    com_async_props(op, COM_GET, COM_ASYNC_USERDATA, &data);
    return static_cast<BlkDesc*>(data);
}

void blkThen(BlkDesc* desc, ComContinuation next)
{
    com_async_push(desc->asyncOperation, next);
}

void blkApplyTransition(BlkDesc* desc, int32_t transition)
{
    int32_t next = com_ns_trans(&blkTransitions, desc->state, transition);
    if (next != COM_NO_TRANSITION)
        desc->state = next;
}

const char* blkCurrentApiName(BlkDesc* desc) { return blkApiName(desc->currentApi); }

int32_t blkRunOperation(BlkDesc* desc, int32_t event, int32_t api, ComContinuation first)
{
    const BlkClient& client = *desc->client;
    int32_t mode = desc->netIoMode;
    if (client.conProps(desc->connection, VC_GET, VC_PROP_NETIO, &mode, 4, nullptr) == 1)
        desc->netIoMode = mode;
    desc->lastEvent = event;
    desc->currentApi = api;
    desc->descFlags |= blkBusy;
    desc->returnedPending = false;
    desc->transferFailed = false;

    ComAsyncOp* op = desc->asyncOperation;
    com_async_start(op);
    com_async_props(op, COM_SET, COM_ASYNC_COMMAND, desc->command);
    com_async_props(op, COM_SET, COM_ASYNC_USERDATA, desc);
    com_async_props(op, COM_SET, COM_ASYNC_MODE,
                    reinterpret_cast<void*>(static_cast<intptr_t>(desc->netIoMode)));

    if (isSynchronous(desc)) {
        blkThen(desc, finishOperation);
        blkThen(desc, first);
        if (startSteps(op) != 1)
            return BLK_NO_MEMORY;
        int32_t final = 0;
        com_async_poll(op, 0, &final);
        return final;
    }

    if (client.poll == nullptr || client.wakeup == nullptr) {
        blkError(desc, blkOriginClient, 14, {blkApiName(api), client.poll ? "ct_wakeup" : "ct_poll"});
        com_async_complete(op, 0);
        desc->descFlags &= ~blkBusy;
        desc->currentApi = blkApiNone;
        blkApplyTransition(desc, transitionFor(event, 0));
        if (event == blkEvInit)
            blkReleaseTransfer(desc);
        return 0;
    }
    desc->savedCompletion = nullptr;
    if (client.callback(nullptr, desc->connection, VC_GET, VC_COMPLETION_CB,
                        &desc->savedCompletion) != 1 ||
        client.callback(nullptr, desc->connection, VC_SET, VC_COMPLETION_CB,
                        reinterpret_cast<void*>(completionHandler)) != 1) {
        blkError(desc, blkOriginClient, 14, {blkApiName(api), "ct_callback"});
        com_async_complete(op, 0);
        desc->descFlags &= ~blkBusy;
        desc->currentApi = blkApiNone;
        if (event == blkEvInit)
            blkReleaseTransfer(desc);
        return 0;
    }
    desc->savedNetIo = desc->netIoMode;
    if (desc->netIoMode == VC_ASYNC_IO) {
        int32_t on = 1;
        client.conProps(desc->connection, VC_SET, VC_PROP_NOTIFY, &on, 4, nullptr);
    } else {
        int32_t async = VC_ASYNC_IO;
        if (client.conProps(desc->connection, VC_SET, VC_PROP_NETIO, &async, 4, nullptr) != 1)
            blkError(desc, blkOriginClient, 14, {blkApiName(api), "ct_con_props - set NET_IO"});
    }
    try {
        addRunning(desc);
    } catch (const std::bad_alloc&) {
        restoreConnection(desc);
        com_async_complete(op, BLK_NO_MEMORY);
        desc->descFlags &= ~blkBusy;
        desc->currentApi = blkApiNone;
        blkApplyTransition(desc, transitionFor(event, BLK_NO_MEMORY));
        if (event == blkEvInit)
            blkReleaseTransfer(desc);
        return BLK_NO_MEMORY;
    }
    blkThen(desc, wakeApplication);
    blkThen(desc, finishOperation);
    blkThen(desc, first);
    if (startSteps(op) != 1)
        return BLK_NO_MEMORY;
    int32_t final = 0;
    if (com_async_poll(op, 0, &final) == 1)
        return final;
    desc->returnedPending = true;
    return BLK_PENDING;
}

// The asynchronous manager's poll routine: lets the client library deliver
// its completions, which reach the operation through completionHandler.
int32_t blkPollRoutine(void* arg, int32_t timeoutMs)
{
    auto* desc = static_cast<BlkDesc*>(arg);
    if (desc->client->poll == nullptr)
        return 0;
    ClientConnection* connection = nullptr;
    ClientCommand* command = nullptr;
    int32_t function = 0, status = 0;
    int32_t r = desc->client->poll(desc->context, desc->connection, timeoutMs, &connection,
                                   &command, &function, &status);
    return r == 1 ? 1 : r == VC_NOTHING_DONE ? COM_ASYNC_NOTHING_DONE : 0;
}

} // namespace bulk
