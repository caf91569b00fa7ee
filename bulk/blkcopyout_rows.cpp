// blk_rowxfer and blk_textxfer on copy-out: fetch the next row (or rows of
// the bound arrays) into the bound variables, then read the unbound text
// and image columns of that row piece by piece, in column order.
#include "bulk/blkerror.h"
#include "bulk/blkops.h"

namespace bulk {

namespace {

int32_t rowFetched(ComAsyncOp* op, int32_t status)
{
    BlkDesc* desc = blkDescOf(op);
    desc->out.fetchAnswered = true;
    if (status == 1 || status == VC_ROW_FAIL) {
        desc->rowsTransferred += desc->rowsRead;
        return desc->out.unboundCount > 0 ? BLK_HAS_TEXT : status;
    }
    return status;
}

int32_t pieceRead(ComAsyncOp* op, int32_t status)
{
    BlkDesc* desc = blkDescOf(op);
    BlkCopyOut& out = desc->out;
    switch (status) {
    case 1:
        return 1;
    case VC_END_ITEM: // this column is complete; the next unbound one is due
        ++out.queuePosition;
        return BLK_END_DATA;
    case VC_END_DATA: // the row's last column is complete
        out.queuePosition = 0;
        return BLK_END_DATA;
    case 0:
    case VC_CANCELLED:
    case VC_PENDING:
        return status;
    default:
        return 0;
    }
}

} // namespace

int32_t blkRowCheckOut(BlkDesc* desc)
{
    const char* api = "blk_rowxfer()";
    BlkCopyOut& out = desc->out;
    if ((desc->descFlags & blkRowChecked) == 0) {
        bool unboundSeen = false;
        for (size_t k = 0; k < out.unboundMarks.size(); ++k) {
            if (out.unboundMarks[k] != 0)
                unboundSeen = true;
            else if (unboundSeen && out.boundMarks[k] != 0)
                return blkError(desc, blkOriginUser, 27, {api});
        }
        // A fetch of several rows keeps only the last one for the pieces, so
        // the unbound values of the others could never be read.
        if (out.unboundCount > 0)
            for (int32_t rows : out.bindCounts)
                if (rows > 1)
                    return blkError(desc, blkOriginUser, 11, {api});
        desc->descFlags |= blkRowChecked;
    }
    out.queue.clear();
    for (int32_t column : out.unboundMarks)
        if (column != 0)
            out.queue.push_back(column);
    out.queuePosition = 0;
    return 1;
}

int32_t blkRowXferOut(ComAsyncOp* op, int32_t)
{
    BlkDesc* desc = blkDescOf(op);
    desc->rowsRead = 0;
    blkThen(desc, rowFetched);
    return desc->client->fetch(desc->command, VC_UNUSED, VC_UNUSED, VC_UNUSED, &desc->rowsRead);
}

int32_t blkTextXferOut(ComAsyncOp* op, int32_t)
{
    BlkDesc* desc = blkDescOf(op);
    BlkCopyOut& out = desc->out;
    if (out.queuePosition >= out.queue.size()) {
        // No unbound value is due in this row.
        if (desc->pieceOut != nullptr)
            *desc->pieceOut = 0;
        return BLK_END_DATA;
    }
    if (desc->client->getData == nullptr)
        return blkError(desc, blkOriginClient, 14, {"blk_textxfer()", "ct_get_data"});
    blkThen(desc, pieceRead);
    return desc->client->getData(desc->command, out.queue[out.queuePosition],
                                 out.pieceBuffer, desc->pieceLength,
                                 desc->pieceOut);
}

} // namespace bulk
