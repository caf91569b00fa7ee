// blk_done on copy-in: end a batch (the server commits it and answers its
// row count) and go on with the next, end the transfer, or cancel it.
#include "bulk/blkerror.h"
#include "bulk/blkops.h"

namespace bulk {

namespace {

int32_t clientFailed(BlkDesc* desc, const char* function)
{
    return blkError(desc, blkOriginClient, 14, {"blk_done()", function});
}

// Runs as the step after an empty piece, or is called directly with status 1 when the batch has
// rows. The reader is pushed first so that it takes the result of the send.
int32_t streamEnded(ComAsyncOp* op, int32_t status)
{
    BlkDesc* desc = blkDescOf(op);
    if (status != 1)
        return clientFailed(desc, "ct_send_data");
    blkThen(desc, blkReadBatchEnd);
    return desc->client->send(desc->command);
}

int32_t identityCleared(ComAsyncOp* op, int32_t status)
{
    BlkDesc* desc = blkDescOf(op);
    if (desc->savedConnectionData) {
        desc->client->conProps(desc->connection, VC_SET, VC_PROP_USERDATA,
                               desc->previousConnectionData,
                               desc->previousConnectionDataLength, nullptr);
        desc->savedConnectionData = false;
    }
    // Copied before blkReleaseTransfer, so that the answer does not depend on what the release
    // leaves in the descriptor.
    bool failed = desc->batchFailed;
    if (status != 1)
        clientFailed(desc, "ct_options");
    blkReleaseTransfer(desc);
    return status == 1 && !failed ? 1 : 0;
}

// The transfer is released even when the cancel failed; only the answer differs.
int32_t cancelled(ComAsyncOp* op, int32_t status)
{
    BlkDesc* desc = blkDescOf(op);
    desc->resultsPending = false;
    if (status != 1)
        clientFailed(desc, "ct_cancel");
    blkReleaseTransfer(desc);
    return status == 1 ? 1 : 0;
}

int32_t cancelNow(ComAsyncOp* op, int32_t)
{
    BlkDesc* desc = blkDescOf(op);
    blkThen(desc, cancelled);
    return desc->client->cancel(nullptr, desc->command, VC_CANCEL_ALL);
}

} // namespace

int32_t blkDoneIn(ComAsyncOp* op, int32_t)
{
    BlkDesc* desc = blkDescOf(op);
    // Cancelling a transfer that was not initialised succeeds, while ending a batch or the
    // transfer fails.
    if (desc->command == nullptr) // nothing to end: not initialised
        return desc->doneType == CS_BLK_CANCEL ? 1 : 0;
    if (desc->client->sendData == nullptr) {
        clientFailed(desc, "ct_send_data");
        // A failed batch end keeps the transfer, so the application can still cancel it; the other
        // two kinds give it up.
        if (desc->doneType != CS_BLK_BATCH)
            blkReleaseTransfer(desc);
        return 0;
    }
    if (desc->doneType == CS_BLK_CANCEL) {
        if (desc->rowsInBatch > 0)
            return cancelNow(op, 1);
        blkThen(desc, cancelNow);
        return desc->client->sendData(desc->command, "", 0);
    }
    // With no row in the batch, an empty piece goes through sendData before the stream is ended,
    // as when the transfer is ended straight after a batch.
    if (desc->rowsInBatch > 0)
        return streamEnded(op, 1);
    blkThen(desc, streamEnded);
    return desc->client->sendData(desc->command, "", 0);
}

// The batch's results are read: report its row count, then go on.
int32_t blkBatchEnded(BlkDesc* desc)
{
    desc->resultsPending = false;
    // Copied now because sendBatch clears commandFailed for the next batch. openStream later turns
    // batchFailed into the answer of blk_done.
    desc->batchFailed = desc->commandFailed;
    // -1 means that no count was read; the caller's variable then keeps its value.
    if (desc->batchRowsOut != nullptr && desc->batchRows != -1)
        *desc->batchRowsOut = desc->batchRows;
    desc->rowsInBatch = 0;
    if (desc->doneType == CS_BLK_BATCH)
        return blkRestartBatch(desc);
    // The option set by blkInitIn is cleared before the transfer is released, because the call
    // still needs the command's table name. The release then happens in identityCleared.
    if (desc->identityExplicit && desc->client->options != nullptr) {
        if (blkSetConnectionData(desc) != 1) {
            blkReleaseTransfer(desc);
            return 0;
        }
        blkThen(desc, identityCleared);
        return desc->client->options(desc->connection, VC_CLEAR, 5032, desc->tableName,
                                     VC_NULLTERM, nullptr);
    }
    bool failed = desc->batchFailed;
    blkReleaseTransfer(desc);
    return failed ? 0 : 1;
}

} // namespace bulk
