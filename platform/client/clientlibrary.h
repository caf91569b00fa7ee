/* The client library (vclient): connections to a server on a context,
 * commands on a connection, results and rows.
 *
 * Every call answers VC_SUCCEED (1) or another code given below; a call
 * that fails posts a client message through the connection's (else the
 * context's) client-message handler before it answers VC_FAIL (0). Server
 * messages go to the server-message handler as they arrive. Handlers run
 * on the calling thread.
 *
 * With network I/O mode VC_ASYNC_IO or VC_DEFER_IO (property 9110), the
 * calls that talk to the server answer VC_PENDING and complete inside
 * ct_poll, which runs the completion callback (docs/protocol.md, 15). */
#ifndef KES_PLATFORM_CLIENT_CLIENTLIBRARY_H
#define KES_PLATFORM_CLIENT_CLIENTLIBRARY_H

#include "platform/client/clientcodes.h"
#include "platform/client/clientdataformat.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Readies a context for the client library (version 1100 or 112). */
int32_t ct_init(ClientContext* context, int32_t version);
/* Ends the client library on a context; with VC_FORCE_EXIT open
 * connections are closed and dropped, else they make the call fail. */
int32_t ct_exit(ClientContext* context, int32_t option);
int32_t ct_config(ClientContext* context, int32_t action, int32_t property, void* buffer,
                  int32_t length, int32_t* outLength);
/* VC_SET installs, VC_GET reads (*(void**)handler) the handler of a kind,
 * on the connection when one is given, else on the context. */
int32_t ct_callback(ClientContext* context, ClientConnection* connection, int32_t action,
                    int32_t kind, void* handler);

int32_t ct_con_alloc(ClientContext* context, ClientConnection** connection);
int32_t ct_con_props(ClientConnection* connection, int32_t action, int32_t property,
                     void* buffer, int32_t length, int32_t* outLength);
/* Logs on to the named server entry of the address file (the default
 * server when name is null or empty: the VARNEL_DEFAULT_SERVER setting,
 * else "KESTRION"). */
int32_t ct_connect(ClientConnection* connection, const char* name, int32_t length);
/* Logs off; with pending results only with VC_FORCE_CLOSE. */
int32_t ct_close(ClientConnection* connection, int32_t option);
int32_t ct_con_drop(ClientConnection* connection);

int32_t ct_cmd_alloc(ClientConnection* connection, ClientCommand** command);
int32_t ct_cmd_props(ClientCommand* command, int32_t action, int32_t property, void* buffer,
                     int32_t length, int32_t* outLength);
int32_t ct_cmd_drop(ClientCommand* command);

/* Sets the command: VC_LANG_CMD with the batch text, VC_RPC_CMD with the
 * procedure's name, VC_SEND_DATA_CMD (a long value: ct_data_info, then
 * ct_send_data) or VC_BULK_CMD with no text and option VC_BULK_DATA (a bulk
 * stream of ct_send_data pieces). */
int32_t ct_command(ClientCommand* command, int32_t kind, const void* text, int32_t length,
                   int32_t option);
int32_t ct_send(ClientCommand* command);
/* The next result: VC_SUCCEED with *resultType, VC_END_RESULTS,
 * VC_CANCELLED after an attention, or VC_FAIL. */
int32_t ct_results(ClientCommand* command, int32_t* resultType);
/* VC_ROW_COUNT (int32, -1 when none) or VC_NUM_ITEMS (int32). */
int32_t ct_res_info(ClientCommand* command, int32_t kind, void* buffer, int32_t length,
                    int32_t* outLength);
int32_t ct_describe(ClientCommand* command, int32_t item, ClientDataFormat* format);
/* The base table and column of result column item, where ct_describe may be
 * called; names longer than VC_MAX_NAME - 1 bytes are cut. */
int32_t ct_describe_origin(ClientCommand* command, int32_t item, ClientColumnOrigin* origin);
/* Binds column item to format->count rows of buffer (elements of
 * format->maxLength bytes), with one int32 copied length and one int16
 * indicator per row (either may be null). Item VC_UNUSED with every other
 * argument null clears all bindings. */
int32_t ct_bind(ClientCommand* command, int32_t item, ClientDataFormat* format, void* buffer,
                int32_t* copied, int16_t* indicator);
/* Fetches up to the bound count of rows: VC_SUCCEED, VC_ROW_FAIL (a value
 * was cut), VC_END_DATA, VC_CANCELLED or VC_FAIL; *rowsRead gets the rows. */
int32_t ct_fetch(ClientCommand* command, int32_t type, int32_t offset, int32_t option,
                 int32_t* rowsRead);
/* VC_CANCEL_CURRENT, VC_CANCEL_ALL or VC_CANCEL_ATTN, on the command or on
 * the connection's active command. */
int32_t ct_cancel(ClientConnection* connection, ClientCommand* command, int32_t kind);
/* VC_DEBUG_SET_FLAGS with flags, then VC_DEBUG_FILE with a file name: the
 * file is created with mode 0600 and never receives a password. */
int32_t ct_debug(ClientContext* context, ClientConnection* connection, int32_t operation,
                 int32_t flags, const char* fileName, int32_t length);

/* A parameter of the procedure call, dynamic statement or cursor open set
 * last: format->name (nameLength 0 or VC_UNUSED for a positional one),
 * datatype, maxLength, precision and scale, status VC_STATUS_INPUTVALUE or
 * VC_STATUS_OUTPUT. NULL: indicator -1, or no data with length VC_UNUSED.
 * length VC_NULLTERM: the text ends at its NUL. */
int32_t ct_param(ClientCommand* command, ClientDataFormat* format, void* data, int32_t length,
                 int16_t indicator);
/* VC_PREPARE (id, text with ? markers), VC_EXECUTE (id; then ct_param),
 * VC_DESCRIBE_OUTPUT (id), VC_DEALLOC (id), VC_CURSOR_DECLARE (a cursor
 * named text, or id when text is null, on the prepared statement id). */
int32_t ct_dynamic(ClientCommand* command, int32_t type, const char* id, int32_t idLength,
                   const char* text, int32_t textLength);
/* VC_CURSOR_DECLARE (name, text; option VC_READ_ONLY or VC_UNUSED),
 * VC_CURSOR_ROWS (option: rows per fetch), VC_CURSOR_OPEN (then ct_param),
 * VC_CURSOR_CLOSE (option VC_DEALLOC to deallocate too), VC_CURSOR_DEALLOC.
 * Operations gather until ct_send. */
int32_t ct_cursor(ClientCommand* command, int32_t type, const char* name, int32_t nameLength,
                  const char* text, int32_t textLength, int32_t option);
/* Reads the next piece of column item of the fetched row: VC_SUCCEED while
 * some is left, VC_END_ITEM with the piece that ends the column,
 * VC_END_DATA with the piece that ends the row's last column. */
int32_t ct_get_data(ClientCommand* command, int32_t item, void* buffer, int32_t length,
                    int32_t* outLength);
/* VC_GET: the description of column item of the fetched row; VC_SET (item
 * VC_UNUSED): the long value the next ct_send_data pieces make up. */
int32_t ct_data_info(ClientCommand* command, int32_t action, int32_t item, ClientIoDesc* desc);
/* A piece of the long value or bulk stream of a VC_SEND_DATA_CMD or
 * VC_BULK_CMD command; ct_send ends it and sends it off. */
int32_t ct_send_data(ClientCommand* command, void* buffer, int32_t length);
/* VC_SET, VC_CLEAR or VC_GET an option of the connection (docs/protocol.md,
 * 14): the argument is text (VC_NULLTERM or a length). */
int32_t ct_options(ClientConnection* connection, int32_t action, int32_t option, void* argument,
                   int32_t length, int32_t* outLength);
/* Waits up to milliseconds (0: looks, VC_NO_LIMIT: until one completes)
 * for an asynchronous operation of the connection (null: of any connection
 * of the context) to complete; runs its completion callback and gives what
 * completed. VC_SUCCEED, VC_NOTHING_DONE, VC_QUIET (nothing pending) or
 * VC_BUSY. */
int32_t ct_poll(ClientContext* context, ClientConnection* connection, int32_t milliseconds,
                ClientConnection** completedConnection, ClientCommand** completedCommand,
                int32_t* function, int32_t* status);
/* Runs the completion callback of the connection with function and status. */
int32_t ct_wakeup(ClientConnection* connection, ClientCommand* command, int32_t function,
                  int32_t status);

#ifdef __cplusplus
}
#endif

#endif
