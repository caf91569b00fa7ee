/* The client library (vclient): connections to a server on a context,
 * commands on a connection, results and rows.
 *
 * Every call answers VC_SUCCEED (1) or another code given below; a call
 * that fails posts a client message through the connection's (else the
 * context's) client-message handler before it answers VC_FAIL (0). Server
 * messages go to the server-message handler as they arrive. Handlers run
 * on the calling thread.
 *
 * In this version every call completes before it returns (VC_PENDING is
 * never answered); procedure calls, cursors, dynamic statements, bulk
 * streams and reading long values in pieces come with the next version. */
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

/* Sets the command's text: kind VC_LANG_CMD; option VC_UNUSED. */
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

#ifdef __cplusplus
}
#endif

#endif
