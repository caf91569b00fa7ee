/* bulkcp32's server-side entry points, for a gateway built on the server
 * library (vserver): it accepts a bulk copy-in from one of its own clients
 * and forwards the rows to a server through an ordinary descriptor that
 * blk_init has opened for copy-in there.
 *
 * The calls that take a server thread reach vserver through routines bound
 * by name at blk_alloc (the library "VSERVER"); they report their errors to
 * the thread's client as vserver messages 16008 to 16319 and answer 0.
 * Without a usable vserver every one of them answers 0. */
#ifndef KES_BULK_BLKSRV_API_H
#define KES_BULK_BLKSRV_API_H

#include <stdint.h>

#include "bulk/bulkcp.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ServerThread ServerThread;
/* One received row and the state of its text values. */
typedef struct CS_BLK_ROW CS_BLK_ROW;

/* Answers the client's "insert bulk" with the descriptor's table
 * description (levels 7363 and 7364; below, nothing is sent). */
int32_t blk_srvinit(ServerThread* thread, BlkDesc* desc);
/* Reads the client's next row: BLK_SUCCEED, BLK_HAS_TEXT when text, image
 * or label values follow (read them with blk_gettext), BLK_END_DATA when
 * the client has ended the data. */
int32_t blk_getrow(ServerThread* thread, BlkDesc* desc, CS_BLK_ROW* row);
/* Copies column colnum's value of the row (not text, image or label);
 * *outlen gets its length, 0 for a null. */
int32_t blk_colval(ServerThread* thread, BlkDesc* desc, CS_BLK_ROW* row, int32_t colnum,
                   void* value, int32_t valuelen, int32_t* outlen);
/* Reads the next piece of the row's text values: BLK_SUCCEED, or
 * BLK_END_DATA with the piece that ends the row's last value. */
int32_t blk_gettext(ServerThread* thread, BlkDesc* desc, CS_BLK_ROW* row, void* buffer,
                    int32_t buflen, int32_t* bytesRead);
/* Sends a received row on the descriptor's own bulk stream. */
int32_t blk_sendrow(BlkDesc* desc, CS_BLK_ROW* row);
/* Sends a piece of the row's current text value (its header first). */
int32_t blk_sendtext(BlkDesc* desc, CS_BLK_ROW* row, void* buffer, int32_t length);
int32_t blk_rowalloc(ServerThread* thread, BlkDesc* desc, CS_BLK_ROW** row);
int32_t blk_rowdrop(ServerThread* thread, BlkDesc* desc, CS_BLK_ROW* row);

#ifdef __cplusplus
}
#endif

#endif
