/* bulkcp32: bulk copy of rows into a server table, or out of one, over a
 * client-library connection (the blk_* interface).
 *
 * An application allocates a descriptor on a connection that logged in with
 * the bulk-copy flag (connection property 9124), initialises it for a table
 * and a direction, binds its variables to the table's columns, transfers
 * rows (and text or image values in pieces), ends batches (copy-in) or the
 * transfer, and drops the descriptor. Every
 * call answers one of the codes below; a refused call reports a numbered
 * client message to the connection's (else the context's) client-message
 * handler, with a text from bulkcp.loc, and answers BLK_FAIL.
 *
 * Operations that talk to the server follow the connection's network-I/O
 * mode: synchronous calls return their final code; otherwise they may
 * answer BLK_PENDING, and the application's completion handler later
 * receives the connection, the command, the call's API number (504
 * blk_init, 505 blk_done, 506 blk_rowxfer, 507 blk_textxfer) and its final
 * code. A descriptor belongs to one thread at a time. */
#ifndef KES_BULK_BULKCP_H
#define KES_BULK_BULKCP_H

#include <stdint.h>

#include "platform/client/clientcodes.h"
#include "platform/client/clientdataformat.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct BlkDesc BlkDesc;

/* Return codes. */
#define BLK_SUCCEED 1
#define BLK_FAIL 0
#define BLK_NO_MEMORY (-1)
#define BLK_PENDING (-2)
#define BLK_BUSY (-4)
#define BLK_HAS_TEXT (-6)  /* the rows went out (came in); unbound text or image values are due */
#define BLK_ROW_FAIL (-203) /* copy-out: a value of the rows fetched was cut to its buffer */
#define BLK_END_DATA (-204)

/* The descriptor version blk_alloc accepts. */
#define BLK_VERSION_112 112

/* blk_init directions. */
#define BLK_IN 1
#define BLK_OUT 2

/* blk_done kinds. */
#define CS_BLK_BATCH 1
#define CS_BLK_ALL 2
#define CS_BLK_CANCEL 3

/* blk_props properties (values 0 or 1, default 0) and actions (VC_GET,
 * VC_SET, VC_CLEAR). */
#define BLK_IDENTITY 1   /* rows carry explicit values for the identity column */
#define BLK_SENSITIVITY_LABELS 2 /* rows carry the label column of a labelled table */

/* blk_default's outlen for a column without a default. */
#define BLK_NO_DEFAULT (-999)

/* Allocates a descriptor on a connection (version BLK_VERSION_112). */
int32_t blk_alloc(ClientConnection* connection, int32_t version, BlkDesc** result);

/* Gets, sets or clears a property; buflen must be VC_UNUSED. Get stores the
 * value as an int32 and sets *outlen to 4. Only before blk_init. */
int32_t blk_props(BlkDesc* desc, int32_t action, int32_t property, void* buffer,
                  int32_t buflen, int32_t* outlen);

/* Starts a transfer of the table (t, o.t, d.o.t or d..t; namelen 1 to 92 or
 * VC_NULLTERM; any other name is refused before anything is sent).
 * BLK_IN learns the table's description and opens the bulk stream; BLK_OUT
 * asks for every row ("select * from", with the labels property "select
 * sensitivity, * from") and waits for the row result. */
int32_t blk_init(BlkDesc* desc, int32_t direction, const char* tblname, int32_t tblnamelen);

/* Binds column colnum (from 1) to format->count rows (0 counts as 1) of
 * buffer, with a length variable and an indicator per row. A text or image
 * column may be bound without a buffer: its values then go (copy-in) or
 * come (copy-out) through blk_textxfer; on copy-out such columns must come
 * after every column bound with a buffer, and no binding may then cover
 * more than one row. colnum VC_UNUSED with every pointer null clears all
 * bindings. Copy-in: a bound length of 0 (or an indicator of -1) is a null
 * value; VC_UNUSED stands for the column's length. Copy-out: the fetch
 * fills the variables as ct_fetch does. */
int32_t blk_bind(BlkDesc* desc, int32_t colnum, ClientDataFormat* format, void* buffer,
                 int32_t* datalen, int16_t* indicator);

/* Copies a column's format (name, datatype, length, precision, scale); on
 * copy-out as ct_describe gives it for the row result. */
int32_t blk_describe(BlkDesc* desc, int32_t colnum, ClientDataFormat* format);

/* Copies a column's default value; *outlen gets its length, or
 * BLK_NO_DEFAULT when the column has none. Copy-in only. */
int32_t blk_default(BlkDesc* desc, int32_t colnum, void* buffer, int32_t buflen,
                    int32_t* outlen);

/* Copy-in: sends the bound row (or the bound arrays of rows): BLK_SUCCEED,
 * or BLK_HAS_TEXT when unbound text or image values are due.
 * Copy-out: fetches the next row (or rows, up to the bound count) into the
 * bound variables: BLK_SUCCEED, BLK_HAS_TEXT when unbound text or image
 * values are to be read, BLK_ROW_FAIL when a value was cut to its buffer
 * (the rows count), BLK_END_DATA when there are no more rows. */
int32_t blk_rowxfer(BlkDesc* desc);

/* Copy-in: sends the next piece of the due text or image values:
 * BLK_SUCCEED, or BLK_END_DATA when the last value is complete.
 * Copy-out: reads up to buflen bytes of the current unbound column of the
 * fetched row into buffer (*outlen the bytes read): BLK_SUCCEED while the
 * column has more, BLK_END_DATA when its value is complete (the next call
 * reads the next unbound column; with none due it reads nothing).
 * buflen 0 reads nothing and answers BLK_SUCCEED. */
int32_t blk_textxfer(BlkDesc* desc, void* buffer, int32_t buflen, int32_t* outlen);

/* Ends the batch (CS_BLK_BATCH: the rows become durable and the transfer
 * goes on), the transfer (CS_BLK_ALL), or abandons it (CS_BLK_CANCEL).
 * *outrow gets the batch's row count (when outrow is not null). Copy-out
 * takes no CS_BLK_BATCH, and CS_BLK_ALL only after a blk_rowxfer has been
 * answered (read the rows up to BLK_END_DATA first); *outrow gets the
 * number of rows the server sent. */
int32_t blk_done(BlkDesc* desc, int32_t type, int32_t* outrow);

/* Frees a descriptor that is not initialised (after blk_done CS_BLK_ALL or
 * CS_BLK_CANCEL, or before blk_init). */
int32_t blk_drop(BlkDesc* desc);

/* The library's name and version: "bulkcp32;10.0.4;;P;Aug 20 1996;". */
const char* __varnel_DLL_info(void);

#ifdef __cplusplus
}
#endif

#endif
