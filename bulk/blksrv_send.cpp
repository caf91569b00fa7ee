// The gateway's forwarding side: a received row and its text values go out
// on the descriptor's own bulk stream, as blk_rowxfer would send them.
#include <cstring>
#include <new>

#include "bulk/blkerror.h"
#include "bulk/blkops.h"
#include "bulk/blksrv_internal.h"
#include "bulk/blktables.h"
#include "platform/vrnexport.h"

using namespace bulk;

namespace {

// The pointer is cleared as well, because blk_sendrow allocates a buffer only when it finds null.
void freeSendBuffer(BlkDesc* desc)
{
    delete[] desc->sendBuffer;
    desc->sendBuffer = nullptr;
}

int32_t rowSent(ComAsyncOp* op, int32_t status)
{
    BlkDesc* desc = blkDescOf(op);
    // Freed on success and failure alike, so the next blk_sendrow starts with a new buffer; the
    // counters below move only on success.
    freeSendBuffer(desc);
    if (status != 1)
        return blkError(desc, blkOriginClient, 14, {"blksendrow()", "ct_send_data"});
    ++desc->rowsTransferred;
    ++desc->rowsInBatch;
    return 1;
}

int32_t sendRow(ComAsyncOp* op, int32_t)
{
    BlkDesc* desc = blkDescOf(op);
    // The next step is set before sendData starts, so it is in place however soon the send
    // completes.
    blkThen(desc, rowSent);
    return desc->client->sendData(desc->command, desc->sendBuffer, desc->sendLength);
}

int32_t pieceSent(ComAsyncOp* op, int32_t status)
{
    BlkDesc* desc = blkDescOf(op);
    if (status != 1)
        return blkError(desc, blkOriginClient, 14, {"blk_sendtext()", "ct_send_data"});
    CS_BLK_ROW* row = desc->sendRow;
    // Counted only once the piece has gone out. For a total of 1000 sent as 600 and 400, sentBytes
    // becomes 600, then 1000, and is then reset for the next value.
    row->sentBytes += desc->pieceLength;
    row->firstPiece = 0;
    if (row->sentBytes >= row->textTotal) {
        // The value is complete: the next call starts the next one.
        row->sentBytes = 0;
        row->firstPiece = 1;
    }
    return 1;
}

// Follows sendTextHeader for the first piece of a value and is itself the first step for later
// pieces. After a header, status tells whether that header went out.
int32_t sendPiece(ComAsyncOp* op, int32_t status)
{
    BlkDesc* desc = blkDescOf(op);
    if (status != 1)
        return blkError(desc, blkOriginClient, 14, {"blk_sendtext()", "ct_send_data"});
    blkThen(desc, pieceSent);
    return desc->client->sendData(desc->command, desc->pieceBuffer, desc->pieceLength);
}

// Rebuilds the header from the fields that readTextHeader stored in the row. Its bytes are put
// into the descriptor, not on the stack, so they outlast this function while the send runs.
int32_t sendTextHeader(ComAsyncOp* op, int32_t)
{
    BlkDesc* desc = blkDescOf(op);
    const CS_BLK_ROW* row = desc->sendRow;
    BlkTextHeader header;
    header.serverType = row->textType;
    header.offsetLow = row->textColumn;
    header.placeholderOffset = row->textOffset;
    header.total = row->textTotal;
    int32_t size = blkPutTextHeader(header, desc->textHeader);
    blkThen(desc, sendPiece);
    return desc->client->sendData(desc->command, desc->textHeader, size);
}

} // namespace

extern "C" VRN_EXPORT int32_t blk_sendrow(BlkDesc* desc, CS_BLK_ROW* row)
{
    int32_t r = blkEnter(desc, blkEvSendRow);
    if (r != 1)
        return r;
    const char* api = "blksendrow()";
    if (row == nullptr)
        return blkError(desc, blkOriginUser, 6, {api, "row"});
    if (!(row->status & blkRowReceived))
        return blkError(desc, blkOriginUser, 18, {api, "row status"});
    if (desc->command == nullptr || desc->client->sendData == nullptr)
        return blkError(desc, blkOriginClient, 14, {api, "ct_send_data"});
    // The allocation is inside blkGuarded because new can throw.
    return blkGuarded([&] {
        // The length and the row: up to two bytes more than a row image.
        if (desc->sendBuffer == nullptr)
            desc->sendBuffer = new uint8_t[blkRowBufferSize + 2];
        // Two length bytes in host order go ahead of the image: a row of 100 bytes makes a
        // sendLength of 102.
        uint16_t length = static_cast<uint16_t>(row->rowLength);
        std::memcpy(desc->sendBuffer, &length, 2);
        std::memcpy(desc->sendBuffer + 2, row->image, length);
        desc->sendLength = length + 2;
        return blkRunOperation(desc, blkEvSendRow, blkApiSendRow, sendRow);
    });
}

extern "C" VRN_EXPORT int32_t blk_sendtext(BlkDesc* desc, CS_BLK_ROW* row, void* buffer, int32_t length)
{
    int32_t r = blkEnter(desc, blkEvSendText);
    if (r != 1)
        return r;
    const char* api = "blk_sendtext()";
    if (row == nullptr)
        return blkError(desc, blkOriginUser, 6, {api, "row"});
    if (buffer == nullptr)
        return blkError(desc, blkOriginUser, 6, {api, "buf"});
    if (length < 0)
        return blkError(desc, blkOriginUser, 4, {api, "buflen", blkNumber(length)});
    // Answers success without sending anything or moving the counters. It comes before the status
    // check, so a row without text columns passes here too.
    if (length == 0 || row->textCount == 0)
        return 1;
    if (!(row->status & blkRowReceived))
        return blkError(desc, blkOriginUser, 18, {api, "row status"});
    // textTotal belongs to the header blk_gettext read last, so a value must be forwarded before
    // the next one's header is read. With a total of 1000 and 600 sent, 400 more bytes are
    // accepted and 401 are refused.
    if (length > row->textTotal - row->sentBytes)
        return blkError(desc, blkOriginUser, 7, {api, blkNumber(length), blkNumber(row->textTotal)});
    if (desc->command == nullptr || desc->client->sendData == nullptr)
        return blkError(desc, blkOriginClient, 14, {api, "ct_send_data"});
    // Row and buffer are kept as pointers, not copied, and pieceSent writes to the row; both must
    // stay valid until the send has completed.
    desc->sendRow = row;
    desc->pieceBuffer = static_cast<const uint8_t*>(buffer);
    desc->pieceLength = length;
    desc->pieceOut = nullptr;
    // The header goes out once per value, ahead of its first piece; sentBytes is 0 only then.
    bool first = row->sentBytes == 0;
    return blkGuarded([&] {
        return blkRunOperation(desc, blkEvSendText, blkApiSendText, first ? sendTextHeader : sendPiece);
    });
}
