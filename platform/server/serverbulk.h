/* The server library's routines for bulk-copy gateways: a program that
 * accepts a bulk copy-in from its own client reads the client's stream
 * through them, and reports errors with the library's message texts. The
 * bulk-copy library binds them by name at run time.
 *
 * A bulk copy-in runs on a thread from an "insert bulk" batch of a login
 * that asked for bulk copy until the end of the bulk stream that follows:
 * thread property SRV_T_BULK_STATE (232) is 1 for that time (and for any
 * bulk stream of such a login), 0 after the stream. The stream is
 * read either with srv_get_piece or with these routines, not both. */
#ifndef KES_PLATFORM_SERVER_SERVERBULK_H
#define KES_PLATFORM_SERVER_SERVERBULK_H

#include <stdint.h>

#include "platform/server/serverlibrary.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Turns an integer of the client's byte order into the host's, in place. */
typedef void (*ServerByteConverter)(void* value);

/* 1 when thread is a running session of this library, else 0. */
int32_t srv__chksrvproc(ServerThread* thread, const char* call);
/* 1 when the session can take part in a reply (inside an event, the client
 * still there), else 0. */
int32_t srv__st_verify(ServerThread* thread, const char* call);
/* The server a session belongs to (null for anything but a session). */
ServerInstance* srv__getserver(ServerThread* thread);
/* Sends message `number` (16008 to 16319) with its text, the parameters
 * (each may be null) filled in, to the session's client; answers 1 when it
 * went out. */
int32_t srv__seterr(ServerInstance* server, ServerThread* thread, int32_t number,
                    int32_t severity, const char* param1, const char* param2,
                    const char* param3);

/* 1 when the client has ended the bulk stream, 0 while bytes remain and
 * also when the client has gone or interrupted the stream (the reads that
 * follow then fail), so that a half-sent stream never looks complete. */
int32_t srv__enddata_test(ServerThread* thread);
/* Reads an integer of 1, 2 or 4 bytes of the stream, in the client's byte
 * order, into *value in the host's. */
int32_t srv__getint(ServerThread* thread, void* value, int32_t size);
/* Reads length bytes of the stream as they are. */
int32_t srv__getchar(ServerThread* thread, void* buffer, int32_t length);
/* The converter for integers of size 2, 4 or 8 bytes from the client's
 * order; one that does nothing when the orders agree; null for other
 * sizes. */
ServerByteConverter srv__get_xdrrecv(ServerThread* thread, int32_t size);

/* Translates a received value of a character column (server types 35, 39,
 * 47) in place from the client's character set into the server's
 * ("iso_1"), when both are single-byte sets and differ; other types pass
 * unchanged. A value that cannot be translated in place (a multi-byte set)
 * is left as it is and noted for srv__cscvtchk. */
int32_t srv__charset_trans(ServerThread* thread, int32_t serverType, void* data, int32_t length);
/* Reports the values noted since the last check as an informational
 * message 2402 and clears the note; answers 1 (0 for a bad thread). */
int32_t srv__cscvtchk(ServerThread* thread, const char* call);

#ifdef __cplusplus
}
#endif

#endif
