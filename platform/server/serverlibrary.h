/* The server library (vserver): a server program listens through a
 * transport driver, and each client session runs on a thread of its own,
 * calling the program's handlers for its events. Handlers describe and send
 * rows, done records and messages back to the client.
 *
 * Every function answers 1 (SRV_SUCCEED) or 0 (SRV_FAIL) unless stated. */
#ifndef KES_PLATFORM_SERVER_SERVERLIBRARY_H
#define KES_PLATFORM_SERVER_SERVERLIBRARY_H

#include <stddef.h>
#include <stdint.h>

#include "platform/client/clientdataformat.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ServerInstance ServerInstance;
typedef struct ServerThread ServerThread;

#define SRV_SUCCEED 1
#define SRV_FAIL 0
#define SRV_GET 33
#define SRV_SET 34
#define SRV_NULLTERM (-9) /* a length: the text ends at its NUL */

/* Events a program handles (srv_handle). A handler runs on the session's
 * thread and answers SRV_SUCCEED; a connect handler that answers SRV_FAIL
 * refuses the login. */
enum {
    SRV_EV_CONNECT = 1,    /* a login was authenticated */
    SRV_EV_LANGUAGE = 2,   /* a language batch arrived: srv_language_text; srv_numparams, srv_param */
    SRV_EV_ATTENTION = 3,  /* the client interrupted the reply */
    SRV_EV_DISCONNECT = 4, /* the session ends (after a logout, a close or an error) */
    SRV_EV_RPC = 5,        /* a procedure call: srv_request (name), srv_numparams, srv_param */
    SRV_EV_DYNAMIC = 6,    /* a dynamic-statement operation: srv_request, parameters of an execute */
    SRV_EV_CURSOR = 7,     /* a cursor operation (one event per operation), parameters of an open */
    SRV_EV_SENDDATA = 8,   /* a long value: srv_senddata_info, then srv_get_piece */
    SRV_EV_BULK = 9,       /* a bulk stream: srv_get_piece */
    SRV_EV_OPTION = 10,    /* a connection option set (34) or cleared (35): srv_request */
    SRV_EV_LOGIN_REFUSED = 11 /* a login was refused (the client has been told): read
                                 SRV_T_USER, SRV_T_PEER and SRV_T_REFUSAL; the answer is ignored */
};
#define SRV_EV_COUNT 12
typedef int32_t (*ServerEventHandler)(ServerThread* thread);

/* What the server keeps of a login's password: never the password. */
typedef struct ServerLoginVerifier {
    uint8_t salt[64];
    int32_t saltLength;
    uint32_t iterations;
    uint8_t storedKey[32];
    uint8_t serverKey[32];
} ServerLoginVerifier;

/* Fills the verifier of a user and answers 1, or answers 0 for an unknown
 * user. Called on the session's thread. */
typedef int32_t (*ServerLoginLookup)(void* userData, const char* user, ServerLoginVerifier* out);

/* Server properties (srv_server_props). */
enum {
    SRV_S_NAME = 1,           /* text: the server name in messages and the login reply */
    SRV_S_VERSION = 2,        /* text: the version text of the login reply */
    SRV_S_MAX_PACKET = 3,     /* int32: the largest packet size allowed (default 16384) */
    SRV_S_MAX_LEVEL = 4,      /* int32: the highest protocol level, 7360 to 7364 */
    SRV_S_PORT = 5,           /* int32, get: the TCP port listened on (0 for a pipe) */
    SRV_S_USERDATA = 6,       /* up to 16 bytes of the program's own */
    SRV_S_MAX_TEXT = 7,       /* int32: the largest language batch, in bytes */
    SRV_S_SESSIONS = 8,       /* int32, get: sessions running now */
    SRV_S_LOGIN_TIMEOUT = 9,  /* int32 seconds (default 60): a client that has not logged in by then is dropped */
    SRV_S_MAX_PENDING = 10    /* int32 (default 64): connections accepted and not yet logged in; one more is
                                 closed at once and reported as SRV_EV_LOGIN_REFUSED */
};

/* Thread properties (srv_thread_props). */
enum {
    SRV_T_LEVEL = 203,        /* int32, get: 7 (levels 7360-7362), 8 (7363), 9 (7364) */
    SRV_T_FULL_LEVEL = 204,   /* int32, get: the level agreed, 7360 to 7364 */
    SRV_T_USER = 205,         /* text, get */
    SRV_T_APPLICATION = 206,  /* text, get */
    SRV_T_HOST = 207,         /* text, get */
    SRV_T_LANGUAGE = 208,     /* text, get */
    SRV_T_CHARSET = 209,      /* text, get */
    SRV_T_PACKET_SIZE = 210,  /* int32, get */
    SRV_T_BYTE_ORDER = 211,   /* int32, get: 0 little-endian, 1 big-endian */
    SRV_T_BULK_LOGIN = 212,   /* int32, get: 1 when the login asked for bulk copy */
    SRV_T_USERDATA = 213,     /* up to 16 bytes of the program's own, get and set */
    SRV_T_SESSION = 214,      /* int32, get: the session number */
    SRV_T_DATABASE = 215,     /* text, get and set: setting it tells the client */
    SRV_T_PEER = 216,         /* text, get: the client's address ("127.0.0.1:40312", "pipe") */
    SRV_T_REFUSAL = 217,      /* text, get: why the login was refused (SRV_EV_LOGIN_REFUSED) */
    SRV_T_BULK_STATE = 232    /* int32, get and set: 1 while a bulk copy-in runs */
};

/* srv_descfmt / srv_bind / srv_xferdata: a row of a row result, the output
 * parameters of a procedure call (one row, sent as a parameter result), or
 * the columns of a describe-output reply (srv_xferdata sends the formats
 * alone). */
#define SRV_ROWDATA 1
#define SRV_RPCDATA 2
#define SRV_DESCRIBEDATA 3
#define SRV_SEND 1

/* srv_get_piece: no more pieces. */
#define SRV_END_DATA (-204)

/* Operations of srv_request. */
enum {
    SRV_CURSOR_DECLARE = 700, /* also a dynamic cursor declare: name the statement, text the cursor */
    SRV_CURSOR_OPEN = 701,
    SRV_CURSOR_FETCH = 702,   /* the client wants the next rows */
    SRV_CURSOR_ROWS = 703,
    SRV_CURSOR_CLOSE = 706,   /* option SRV_DEALLOC: deallocate too */
    SRV_CURSOR_DEALLOC = 707,
    SRV_DEALLOC = 711,
    SRV_PREPARE = 717,
    SRV_EXECUTE = 718,
    SRV_DESCRIBE_OUTPUT = 721
};

/* srv_cursor_status bits. */
enum { SRV_CURSOR_IS_OPEN = 0x1, SRV_CURSOR_AT_END = 0x2 };

/* The request of the running event; the texts stay valid until the
 * handler returns and are not NUL-terminated. */
typedef struct ServerRequest {
    int32_t operation; /* SRV_CURSOR_*, SRV_PREPARE...; the option number of an option event; 0 for a procedure call */
    int32_t option;    /* cursor declare: 2 read only; close: SRV_DEALLOC; option event: 34 set or 35 clear */
    int32_t rows;      /* cursor: rows per fetch */
    const char* name;  /* procedure, statement id, cursor name, option argument */
    int32_t nameLength;
    const char* text;  /* prepare or cursor declare: the statement; dynamic cursor: the cursor name */
    int32_t textLength;
} ServerRequest;

/* srv_senddone status bits. */
enum {
    SRV_DONE_FINAL = 0x0000,
    SRV_DONE_MORE = 0x0001,  /* more results of this batch follow */
    SRV_DONE_ERROR = 0x0002, /* the statement failed */
    SRV_DONE_COUNT = 0x0010  /* the count is valid */
};

/* Transaction states of srv_senddone. */
enum { SRV_TRAN_NONE = 0, SRV_TRAN_ACTIVE = 1, SRV_TRAN_FAILED = 3 };

int32_t srv_server_alloc(ServerInstance** server);
int32_t srv_server_props(ServerInstance* server, int32_t action, int32_t property, void* buffer,
                         int32_t length, int32_t* outLength);
int32_t srv_handle(ServerInstance* server, int32_t event, ServerEventHandler handler);
int32_t srv_login_lookup(ServerInstance* server, ServerLoginLookup lookup, void* userData);
/* Makes the verifier of a password with a fresh random salt; iterations 0
 * means the default (4096). */
int32_t srv_make_verifier(const char* password, int32_t length, uint32_t iterations,
                          ServerLoginVerifier* out);
/* Loads the transport driver by name ("npsock32", "nppipe32") and listens on
 * the address ("127.0.0.1 0" for any free port); sessions start at once. */
int32_t srv_listen(ServerInstance* server, const char* driver, const char* address);
/* Stops listening, ends every session and waits for their threads. */
int32_t srv_stop(ServerInstance* server);
int32_t srv_server_drop(ServerInstance* server);

/* The batch text of a language event (not NUL-terminated). */
int32_t srv_language_text(ServerThread* thread, const char** text, int32_t* length);

/* Describes result column item (from 1) of the next row result. */
int32_t srv_descfmt(ServerThread* thread, int32_t action, int32_t type, int32_t item,
                    ClientDataFormat* format);
/* The base table and column that column item (described by srv_descfmt)
 * comes from, both empty for an expression; a length of SRV_NULLTERM
 * measures the name. */
int32_t srv_descorigin(ServerThread* thread, int32_t action, int32_t type, int32_t item,
                       const ClientColumnOrigin* origin);
/* Binds the program's variable of column item: data, and its length in
 * bytes for character and binary datatypes (length may be null for fixed
 * ones), indicator -1 for NULL (may be null). An empty character or binary
 * value that is not NULL goes out as one blank or one zero byte. */
int32_t srv_bind(ServerThread* thread, int32_t action, int32_t type, int32_t item,
                 ClientDataFormat* format, void* data, int32_t* length, int16_t* indicator);
/* Sends one row from the bound variables. Fails when the client has gone or
 * interrupted the reply (the program should stop and return). */
int32_t srv_xferdata(ServerThread* thread, int32_t direction, int32_t type);
/* Sends what the reply holds so far now, a described row result's format
 * included, and the next packets one at a time as they fill (each after a
 * look for attention; for 64 KiB and for 10 milliseconds): a client that
 * only wants the format and cancels stops the reply within about a packet
 * of its attention's arrival. */
int32_t srv_flush(ServerThread* thread);
/* Ends a result or statement; without SRV_DONE_MORE it ends the reply. */
int32_t srv_senddone(ServerThread* thread, int32_t status, int32_t transactionState,
                     int32_t count);
/* Sends a message (severity 0 for an informational one). */
int32_t srv_sendmsg(ServerThread* thread, int32_t number, int32_t state, int32_t severity,
                    int32_t line, const char* procedure, const char* text, int32_t textLength);

int32_t srv_request(ServerThread* thread, ServerRequest* request);
/* The parameters of the request: their number, and each one's format
 * (name, datatype, lengths, status VC_STATUS_INPUTVALUE or
 * VC_STATUS_OUTPUT) and value in host byte order (*data null and *length 0
 * for NULL; valid until the handler returns). */
int32_t srv_numparams(ServerThread* thread, int32_t* count);
int32_t srv_param(ServerThread* thread, int32_t item, ClientDataFormat* format, const void** data,
                  int32_t* length);
/* Sends a procedure's return status (result 4043 on the client). */
int32_t srv_returnstatus(ServerThread* thread, int32_t status);
/* Starts a cursor reply to an open or fetch: the status bits say whether
 * rows remain after the ones that follow (at most the request's rows). */
int32_t srv_cursor_status(ServerThread* thread, int32_t status);
/* A long value's description (SRV_EV_SENDDATA). */
int32_t srv_senddata_info(ServerThread* thread, ClientIoDesc* desc);
/* The next piece of a long value or bulk stream: SRV_SUCCEED with the
 * piece (valid until the next call), SRV_END_DATA after the last, or
 * SRV_FAIL when the client has gone, or gave the stream up with an
 * attention (srv_check_attention then answers 1; the stream is left out). */
int32_t srv_get_piece(ServerThread* thread, const void** data, int32_t* length);

int32_t srv_thread_props(ServerThread* thread, int32_t action, int32_t property, void* buffer,
                         int32_t length, int32_t* outLength);

/* Waits up to milliseconds (0: just looks) for the client's attention;
 * answers 1 when the client has interrupted the reply or has gone (also
 * when srv_stop ends the session). */
int32_t srv_check_attention(ServerThread* thread, int32_t milliseconds);

void* srv_alloc(size_t size);
void srv_free(void* block);
void srv_bzero(void* block, size_t size);

#ifdef __cplusplus
}
#endif

#endif
