// blk_bind and blk_describe on copy-out: the application's variables for
// the columns of the table's row result. A text or image column may be left
// without a buffer; its value is then read in pieces with blk_textxfer.
#include <algorithm>

#include "bulk/blkerror.h"
#include "bulk/blkops.h"

namespace bulk {

namespace {

// Ties the result columns of a copy-out to the application's variables and describes them, handing
// the real work to the client library. Beside each binding it keeps marks in desc->out: a column
// is bound with a buffer, left for reading in pieces, or untouched. blkRowCheckOut later reads
// these marks to judge the mix and to build the queue for blk_textxfer, so a successful change
// here clears blkRowChecked to have them judged again.
bool isTextType(int32_t type) { return type == VC_TEXT_TYPE || type == VC_IMAGE_TYPE; }

int32_t clientFailed(BlkDesc* desc, const char* api, const char* function)
{
    return blkError(desc, blkOriginClient, 14, {api, function});
}

// The marks are zeroed in place, so the vectors keep one entry per column. This happens before the
// client call, so they stay cleared even if that call fails.
int32_t clearAll(BlkDesc* desc)
{
    BlkCopyOut& out = desc->out;
    std::fill(out.boundMarks.begin(), out.boundMarks.end(), 0);
    std::fill(out.unboundMarks.begin(), out.unboundMarks.end(), 0);
    std::fill(out.bindCounts.begin(), out.bindCounts.end(), 0);
    out.unboundCount = 0;
    desc->descFlags &= ~blkRowChecked;
    if (desc->client->bind(desc->command, VC_UNUSED, nullptr, nullptr, nullptr, nullptr) != 1)
        return clientFailed(desc, "blk_bind()", "ct_bind");
    return 1;
}

} // namespace

int32_t blkBindOut(BlkDesc* desc, int32_t colnum, ClientDataFormat* format, void* buffer,
                   int32_t* datalen, int16_t* indicator)
{
    const char* api = "blk_bind()";
    if (colnum == VC_UNUSED && format == nullptr && buffer == nullptr && datalen == nullptr &&
        indicator == nullptr)
        return clearAll(desc);
    // The marks were sized to columnCount when the row result arrived, so this test also keeps
    // index inside them: with 3 columns, colnum 3 gives index 2.
    if (colnum < 1 || colnum > desc->columnCount)
        return blkError(desc, blkOriginUser, 4, {api, "colnum", blkNumber(colnum)});
    if (blkCheckBindFormat(desc, format, true) != 1)
        return 0;
    auto index = static_cast<size_t>(colnum - 1);
    BlkCopyOut& out = desc->out;
    int32_t rows = format->count == 0 ? 1 : format->count;
    if (buffer == nullptr) {
        if (!isTextType(format->datatype))
            return blkError(desc, blkOriginUser, 6, {api, "buf"});
        if (rows > 1)
            return blkError(desc, blkOriginUser, 11, {api});
        // A buffer bound earlier would take the value the pieces are read from.
        if (out.boundMarks[index] != 0 &&
            desc->client->bind(desc->command, colnum, nullptr, nullptr, nullptr, nullptr) != 1)
            return clientFailed(desc, api, "ct_bind");
        out.boundMarks[index] = 0;
        out.bindCounts[index] = 0;
        // Counted only on the change from not unbound to unbound, so repeating the call for one
        // column leaves the count right.
        if (out.unboundMarks[index] == 0)
            ++out.unboundCount;
        // The column number itself is stored, not a flag: blkRowCheckOut copies it to the queue
        // and ct_get_data is called with it.
        out.unboundMarks[index] = colnum;
    } else {
        if (datalen == nullptr)
            return blkError(desc, blkOriginUser, 6, {api, "datalen"});
        // The marks change only after the client library accepts the binding; a refusal leaves
        // them as they were.
        if (desc->client->bind(desc->command, colnum, format, buffer, datalen, indicator) != 1)
            return clientFailed(desc, api, "ct_bind");
        out.boundMarks[index] = 1;
        out.bindCounts[index] = rows;
        if (out.unboundMarks[index] != 0)
            --out.unboundCount;
        out.unboundMarks[index] = 0;
    }
    desc->descFlags &= ~blkRowChecked;
    return 1;
}

int32_t blkDescribeOut(BlkDesc* desc, int32_t colnum, ClientDataFormat* format)
{
    const char* api = "blk_describe()";
    if (colnum < 1 || colnum > desc->columnCount)
        return blkError(desc, blkOriginUser, 4, {api, "colnum", blkNumber(colnum)});
    if (format == nullptr)
        return blkError(desc, blkOriginUser, 6, {api, "datafmt"});
    if (desc->client->describe(desc->command, colnum, format) != 1)
        return clientFailed(desc, api, "ct_describe");
    return 1;
}

} // namespace bulk
