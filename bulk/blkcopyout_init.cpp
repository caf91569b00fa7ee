// blk_init for copy-out: ask for the whole table and wait for its row
// result. The table name has passed blkParseTableName before it reaches
// the query, so it can only name a table.
#include <new>
#include <string>

#include "bulk/blkerror.h"
#include "bulk/blkops.h"

namespace bulk {

namespace {

const char* api = "blk_init()";

// The step numbers the description's error messages show.
constexpr int32_t stepReading = 5;
constexpr int32_t stepCommandFailed = 7;

int32_t clientFailed(BlkDesc* desc, const char* function)
{
    return blkError(desc, blkOriginClient, 14, {api, function});
}

int32_t gotResult(ComAsyncOp* op, int32_t status);

int32_t readNext(BlkDesc* desc)
{
    blkThen(desc, gotResult);
    return desc->client->results(desc->command, &desc->resultType);
}

// The row result has come: one mark of each kind per column.
int32_t rowResultArrived(BlkDesc* desc)
{
    int32_t count = 0;
    if (desc->client->resInfo(desc->command, VC_NUM_ITEMS, &count, 4, nullptr) != 1)
        return clientFailed(desc, "ct_res_info");
    if (count < 1)
        return blkError(desc, blkOriginDescription, 21, {api, blkNumber(count)});
    desc->columnCount = count;
    auto n = static_cast<size_t>(count);
    try {
        desc->out.boundMarks.assign(n, 0);
        desc->out.unboundMarks.assign(n, 0);
        desc->out.bindCounts.assign(n, 0);
        // Room for every column, so that filling the queue per row never allocates.
        desc->out.queue.clear();
        desc->out.queue.reserve(n);
    } catch (const std::bad_alloc&) {
        return BLK_NO_MEMORY;
    }
    desc->out.unboundCount = 0;
    desc->out.queuePosition = 0;
    return 1;
}

int32_t gotResult(ComAsyncOp* op, int32_t status)
{
    BlkDesc* desc = blkDescOf(op);
    bool failedBefore = desc->out.step == stepCommandFailed;
    if (status == VC_END_RESULTS) {
        desc->resultsPending = false;
        if (failedBefore)
            return clientFailed(desc, "ct_results()");
        return blkError(desc, blkOriginUser, 30, {api, "ct_results()"});
    }
    if (status == 0)
        return clientFailed(desc, "ct_results()");
    if (status != 1) {
        if (failedBefore)
            clientFailed(desc, "ct_results() - CS_CMD_FAIL");
        return status;
    }
    switch (desc->resultType) {
    case VC_ROW_RESULT:
        return rowResultArrived(desc);
    case VC_CMD_FAIL:
        desc->out.step = stepCommandFailed;
        return readNext(desc);
    case VC_CMD_DONE:
    case VC_CMD_SUCCEED:
    case VC_ROWFMT_RESULT:
    case VC_COMPUTEFMT_RESULT:
        return readNext(desc);
    default:
        return blkError(desc, blkOriginClient, 18,
                        {api, blkNumber(desc->out.step), "ct_results"});
    }
}

int32_t sent(ComAsyncOp* op, int32_t status)
{
    BlkDesc* desc = blkDescOf(op);
    if (status != 1) {
        clientFailed(desc, "ct_send");
        return status == VC_CANCELLED ? status : 0;
    }
    desc->resultsPending = true;
    desc->out.step = stepReading;
    return readNext(desc);
}

} // namespace

int32_t blkInitOut(ComAsyncOp* op, int32_t)
{
    BlkDesc* desc = blkDescOf(op);
    desc->out = BlkCopyOut{};
    std::string text = desc->labels ? "select sensitivity, * from " : "select * from ";
    text += desc->tableName;
    if (desc->client->command(desc->command, VC_LANG_CMD, text.c_str(), VC_NULLTERM, VC_UNUSED) != 1)
        return clientFailed(desc, "ct_command");
    blkThen(desc, sent);
    return desc->client->send(desc->command);
}

} // namespace bulk
