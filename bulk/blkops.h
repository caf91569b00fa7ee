// The library's internal operations: the runner of operations that talk to
// the server, the state transitions, and copy-in's steps.
#ifndef KES_BULK_BLKOPS_H
#define KES_BULK_BLKOPS_H

#include <cstdint>
#include <new>

#include "bulk/blkdesc.h"
#include "bulk/bulkcp.h"

namespace bulk {

// Runs an entry point's body so that exhausted memory answers -1 instead of
// throwing past the C boundary. An operation already running ends itself
// first (blkRunOperation), so the descriptor is never left busy.
template <typename Call>
int32_t blkGuarded(Call call)
{
    try {
        return call();
    } catch (const std::bad_alloc&) {
        return BLK_NO_MEMORY;
    }
}

// The descriptor an operation runs for.
BlkDesc* blkDescOf(ComAsyncOp* op);

// Pushes the continuation that takes the result of the client call made
// next; answers that call's code as the caller's own.
void blkThen(BlkDesc* desc, ComContinuation next);

// Runs an operation that talks to the server from its first continuation,
// synchronously or as an asynchronous operation, by the connection's
// network-I/O mode. Applies the operation's transition when it completes.
int32_t blkRunOperation(BlkDesc* desc, int32_t event, int32_t api, ComContinuation first);

void blkApplyTransition(BlkDesc* desc, int32_t transition);

// Releases everything a transfer holds (description, bindings, buffers,
// queue, the command) and resets the counters and names.
void blkReleaseTransfer(BlkDesc* desc);

// The API name of the running operation, for messages.
const char* blkCurrentApiName(BlkDesc* desc);

// Copy-in.
int32_t blkInitIn(ComAsyncOp* op, int32_t status);
int32_t blkRowXferIn(ComAsyncOp* op, int32_t status);
int32_t blkTextXferIn(ComAsyncOp* op, int32_t status);
int32_t blkDoneIn(ComAsyncOp* op, int32_t status);

// Copy-out.
int32_t blkInitOut(ComAsyncOp* op, int32_t status);
int32_t blkRowXferOut(ComAsyncOp* op, int32_t status);
int32_t blkTextXferOut(ComAsyncOp* op, int32_t status);
int32_t blkDoneOut(ComAsyncOp* op, int32_t status);
int32_t blkBindOut(BlkDesc* desc, int32_t colnum, ClientDataFormat* format, void* buffer,
                   int32_t* datalen, int16_t* indicator);
int32_t blkDescribeOut(BlkDesc* desc, int32_t colnum, ClientDataFormat* format);
// The check of the bindings before a row is fetched; answers 0 after
// reporting an error.
int32_t blkRowCheckOut(BlkDesc* desc);

// Steps shared by blk_init and blk_done.
int32_t blkRestartBatch(BlkDesc* desc);
int32_t blkReadBatchEnd(ComAsyncOp* op, int32_t status);
int32_t blkBatchEnded(BlkDesc* desc);
int32_t blkSetConnectionData(BlkDesc* desc);
int32_t blkPollRoutine(void* arg, int32_t timeoutMs);

int32_t blkTextXferCheck(BlkDesc* desc, int32_t buflen);

// blk_bind's checks of the data format (present, count, datatype, numeric
// precision and scale); answers 1, or 0 after reporting. Copy-out lets a
// numeric binding leave precision and scale both 0 (the column's own).
int32_t blkCheckBindFormat(BlkDesc* desc, const ClientDataFormat* format, bool numericMayOmitPrecision);

int32_t blkBindIn(BlkDesc* desc, int32_t colnum, ClientDataFormat* format, void* buffer,
                  int32_t* datalen, int16_t* indicator);
// The table column index of an application column number, -1 when out of range.
int32_t blkTableColumn(const BlkDesc* desc, int32_t colnum);
int32_t blkApplicationColumns(const BlkDesc* desc);

// After the description has been read: client types, counters, the
// identity column, labelled tables and the column formats. Answers 0 after
// reporting an error.
int32_t blkFinishDescription(BlkDesc* desc);

// Client datatype of a server type (with the column's length for the
// nullable forms), -1 when there is none.
int32_t blkClientTypeOf(uint8_t serverType, int32_t length);

} // namespace bulk

#endif
