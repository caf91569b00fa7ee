/* The numbers of the client libraries' calls: return codes, actions,
 * properties, command, result, cancel and callback kinds, and the message
 * records handed to message handlers. */
#ifndef KES_PLATFORM_CLIENT_CLIENTCODES_H
#define KES_PLATFORM_CLIENT_CLIENTCODES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ClientContext ClientContext;
typedef struct ClientConnection ClientConnection;
typedef struct ClientCommand ClientCommand;

/* Return codes. */
enum {
    VC_SUCCEED = 1,
    VC_FAIL = 0,
    VC_PENDING = -2,
    VC_CANCELLED = -202,
    VC_ROW_FAIL = -203,
    VC_END_DATA = -204,
    VC_END_RESULTS = -205,
    VC_END_ITEM = -206,
    VC_NOTHING_DONE = -208,
    VC_QUIET = -3, /* ct_poll: no operation is pending */
    VC_BUSY = -4   /* an asynchronous operation is under way on the connection */
};

/* Lengths and placeholders. */
#define VC_NULLTERM (-9)
#define VC_UNUSED (-99999)
#define VC_NO_LIMIT (-9999)

/* Actions. */
enum { VC_GET = 33, VC_SET = 34, VC_CLEAR = 35, VC_INIT = 36, VC_MSG_COUNT = 38 };

/* Context versions. */
enum { VC_VERSION_112 = 112, VC_VERSION_1100 = 1100 };

/* ct_exit and ct_close options. */
enum { VC_FORCE_EXIT = 300, VC_FORCE_CLOSE = 301 };

/* ct_callback kinds. */
enum { VC_COMPLETION_CB = 1, VC_SERVERMSG_CB = 2, VC_CLIENTMSG_CB = 3 };

/* ct_command kinds. */
enum { VC_LANG_CMD = 148, VC_RPC_CMD = 149, VC_BULK_CMD = 151, VC_SEND_DATA_CMD = 152 };
/* The option of a VC_BULK_CMD: the rows follow as ct_send_data pieces. */
enum { VC_BULK_DATA = 192 };

/* ct_cursor and ct_dynamic types and options. */
enum {
    VC_CURSOR_DECLARE = 700,
    VC_CURSOR_OPEN = 701,
    VC_CURSOR_ROWS = 703,
    VC_CURSOR_CLOSE = 706,
    VC_CURSOR_DEALLOC = 707,
    VC_DEALLOC = 711,
    VC_PREPARE = 717,
    VC_EXECUTE = 718,
    VC_DESCRIBE_OUTPUT = 721
};
enum { VC_READ_ONLY = 2 };

/* Connection options of ct_options. */
enum { VC_OPT_IDENTITY_ON = 5029, VC_OPT_IDENTITY_OFF = 5032 };

/* Function ids given to the completion callback. */
enum { VC_FN_SEND = 39, VC_FN_RESULTS = 40, VC_FN_FETCH = 41 };

/* ct_results result types. */
enum {
    VC_ROW_RESULT = 4040,
    VC_CURSOR_RESULT = 4041,
    VC_PARAM_RESULT = 4042,
    VC_STATUS_RESULT = 4043,
    VC_COMPUTE_RESULT = 4045,
    VC_CMD_DONE = 4046,
    VC_CMD_SUCCEED = 4047,
    VC_CMD_FAIL = 4048,
    VC_ROWFMT_RESULT = 4049,
    VC_COMPUTEFMT_RESULT = 4050,
    VC_DESCRIBE_RESULT = 4051
};

/* ct_res_info kinds. */
enum { VC_ROW_COUNT = 800, VC_NUM_ITEMS = 803 };

/* ct_cancel kinds. */
enum { VC_CANCEL_CURRENT = 6000, VC_CANCEL_ALL = 6001, VC_CANCEL_ATTN = 6002 };

/* ct_debug operations and flags. */
enum { VC_DEBUG_SET_FLAGS = 1700, VC_DEBUG_FILE = 1702 };
enum { VC_DEBUG_PROTOCOL = 0x1 };

/* Network I/O modes (property 9110; setting it on the context sets it on
 * every connection of the context too). */
enum { VC_SYNC_IO = 8111, VC_ASYNC_IO = 8112, VC_DEFER_IO = 8113 };

/* Locale types of cs_locale. */
enum { VC_LC_LANGUAGE = 8, VC_LC_CHARSET = 9, VC_LC_ALL = 11 };

/* Properties. Context (ct_config, cs_config), connection (ct_con_props)
 * and command (ct_cmd_props) properties share one numbering. */
enum {
    VC_PROP_USER = 9100,             /* connection, text */
    VC_PROP_PASSWORD = 9101,         /* connection, text, set only: never read back */
    VC_PROP_APPLICATION = 9102,      /* connection, text */
    VC_PROP_HOST = 9103,             /* connection, text */
    VC_PROP_LEVEL = 9105,            /* connection, int32: asked before login, agreed after */
    VC_PROP_PACKET_SIZE = 9107,      /* connection, int32: 512 to 65535 */
    VC_PROP_USERDATA = 9108,         /* connection and command: up to 16 bytes */
    VC_PROP_NETIO = 9110,            /* context and connection, int32: VC_*_IO */
    VC_PROP_TEXT_LIMIT = 9112,       /* context, int32 */
    VC_PROP_VERSION = 9114,          /* context, int32, get: the context's version */
    VC_PROP_ADDRESS_FILE = 9115,     /* context, text: the address file, else <base>/ini/sql.ini */
    VC_PROP_LOGIN_TIMEOUT = 9116,    /* context, int32 seconds, VC_NO_LIMIT (default 60) */
    VC_PROP_QUERY_TIMEOUT = 9117,    /* context, int32 seconds, VC_NO_LIMIT (default) */
    VC_PROP_BULK_LOGIN = 9124,       /* connection, int32 0 or 1 */
    VC_PROP_LOCALE = 9125,           /* context and connection: a ClientLocale pointer */
    VC_PROP_PARENT = 9130,           /* connection, get: its ClientContext pointer */
    VC_PROP_NOTIFY = 9133,           /* connection, int32: kept and reported */
    VC_PROP_PASSWORD_ENCRYPTION = 9135, /* connection, int32 0 or 1: kept and reported */
    VC_PROP_EXPOSE_FORMATS = 9142,   /* context, int32 0 or 1: kept and reported */
    VC_PROP_STATUS = 9143,           /* connection, int32, get: VC_STATUS_* bits */
    VC_PROP_VERSION_TEXT = 9144,     /* context, text, get */
    VC_PROP_NO_API_CHECK = 9148,     /* context, int32 0 or 1: kept; arguments are always checked */
    VC_PROP_DIRECTORY_PROVIDER = 9172, /* connection, text: kept, no effect (message 75) */
    VC_PROP_SECURITY_PROVIDER = 9185,  /* connection, text: kept, no effect (message 75) */
    VC_PROP_BYTE_ORDER = 9190,       /* connection, int32: the byte order declared at login, 0 little 1 big */
    VC_PROP_SERVER_NAME = 9191,      /* connection, text, get: the server's name from the login reply */
    VC_PROP_SERVER_VERSION = 9192,   /* connection, text, get: the server's version text */
    VC_PROP_DATABASE = 9193          /* connection, text, get: the current database */
};

/* Connection status bits (property 9143). */
enum { VC_CONSTAT_CONNECTED = 0x1, VC_CONSTAT_DEAD = 0x2 };

#define VC_MAX_MESSAGE 1024

/* A client (or support library) message. number: the low byte is the number
 * proper, the second byte the severity (VC_SEV_*). */
typedef struct ClientMessage {
    int32_t severity;
    int32_t number;
    char text[VC_MAX_MESSAGE];
    int32_t textLength;
    int32_t osNumber;
    char osText[VC_MAX_MESSAGE];
    int32_t osTextLength;
} ClientMessage;

enum {
    VC_SEV_INFORM = 0,
    VC_SEV_USAGE = 1,
    VC_SEV_RETRY = 2,
    VC_SEV_COMMUNICATION = 4,
    VC_SEV_CONNECTION_LOST = 5,
    VC_SEV_RESOURCE = 6
};

#define VC_MESSAGE_NUMBER(number) ((number) & 0xff)
#define VC_MESSAGE_SEVERITY(number) (((number) >> 8) & 0xff)

/* A server message. */
typedef struct ServerMessage {
    int32_t number;
    int32_t state;
    int32_t severity;
    char text[VC_MAX_MESSAGE];
    int32_t textLength;
    char server[256];
    int32_t serverLength;
    char procedure[256];
    int32_t procedureLength;
    int32_t line;
} ServerMessage;

/* Handlers run on the thread that made the call; they answer VC_SUCCEED to
 * go on. They may call ct_cancel and ct_con_props. */
typedef int32_t (*ClientMessageHandler)(ClientContext* context, ClientConnection* connection,
                                        ClientMessage* message);
typedef int32_t (*ServerMessageHandler)(ClientContext* context, ClientConnection* connection,
                                        ServerMessage* message);
typedef int32_t (*CompletionHandler)(ClientConnection* connection, ClientCommand* command,
                                     int32_t function, int32_t status);

#ifdef __cplusplus
}
#endif

#endif
