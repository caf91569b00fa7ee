// blk_done on copy-out: CS_BLK_ALL reads the results left after the rows
// (the row count goes to the caller's variable) and closes the transfer;
// CS_BLK_CANCEL discards whatever is outstanding and closes it.
#include "bulk/blkerror.h"
#include "bulk/blkops.h"

namespace bulk {

namespace {

const char* api = "blk_done()";

constexpr int32_t stepReadingEnd = 0x40;
constexpr int32_t stepCancelling = 8;

// Frees the marks and the queue, drops the command and clears the counters
// and names; the descriptor is ready for another blk_init.
int32_t closeTransfer(BlkDesc* desc, int32_t answer)
{
    blkReleaseTransfer(desc);
    return answer;
}

int32_t gotResult(ComAsyncOp* op, int32_t status);

int32_t readNext(BlkDesc* desc)
{
    blkThen(desc, gotResult);
    return desc->client->results(desc->command, &desc->resultType);
}

int32_t gotResult(ComAsyncOp* op, int32_t status)
{
    BlkDesc* desc = blkDescOf(op);
    if (status == VC_END_RESULTS) {
        desc->resultsPending = false;
        return closeTransfer(desc, 1);
    }
    if (status == 0) {
        blkError(desc, blkOriginClient, 14, {api, "ct_results"});
        return closeTransfer(desc, 0);
    }
    if (status != 1) {
        blkError(desc, blkOriginClient, 18, {api, blkNumber(desc->out.step), "ct_result"});
        return closeTransfer(desc, 0);
    }
    switch (desc->resultType) {
    case VC_CMD_DONE: // the client library gives the row result's count with it
    case VC_CMD_SUCCEED:
    case VC_CMD_FAIL: {
        int32_t rows = -1;
        if (desc->client->resInfo(desc->command, VC_ROW_COUNT, &rows, 4, nullptr) != 1) {
            blkError(desc, blkOriginClient, 14, {api, "ct_res_info"});
            return closeTransfer(desc, 0);
        }
        if (desc->batchRowsOut != nullptr && rows != -1)
            *desc->batchRowsOut = rows;
        return readNext(desc);
    }
    default:
        // Anything else ends the operation as it is; what is left of the
        // results is cancelled with the command.
        return closeTransfer(desc, status);
    }
}

int32_t cancelled(ComAsyncOp* op, int32_t status)
{
    BlkDesc* desc = blkDescOf(op);
    desc->resultsPending = false;
    if (status != 1)
        blkError(desc, blkOriginClient, 14, {api, "ct_cancel"});
    return closeTransfer(desc, status == 1 ? 1 : 0);
}

} // namespace

int32_t blkDoneOut(ComAsyncOp* op, int32_t)
{
    BlkDesc* desc = blkDescOf(op);
    if (desc->doneType == CS_BLK_CANCEL) {
        desc->out.step = stepCancelling;
        blkThen(desc, cancelled);
        return desc->client->cancel(nullptr, desc->command, VC_CANCEL_ALL);
    }
    desc->out.step = stepReadingEnd;
    return readNext(desc);
}

} // namespace bulk
