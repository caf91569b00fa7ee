/* The asynchronous-operation engine. An operation is a stack of
 * continuations: each one takes the status of the step before it and either
 * answers a status at once (the next continuation runs with it) or answers
 * COM_ASYNC_PENDING after starting an I/O call whose completion arrives
 * later through com_async_iopost. With synchronous I/O every step answers at
 * once, so one post runs the whole operation inside the caller's call.
 *
 * A manager owns the poll routine through which waiting callers let the I/O
 * layer deliver its completions. One operation belongs to one thread at a
 * time; the engine takes no locks. */
#ifndef KES_PLATFORM_COMMON_COMASYNC_H
#define KES_PLATFORM_COMMON_COMASYNC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define COM_ASYNC_SUCCEED 1
#define COM_ASYNC_FAIL 0
#define COM_ASYNC_PENDING (-2)
#define COM_ASYNC_NOTHING_DONE (-208)

/* com_async_props actions and properties. */
#define COM_GET 33
#define COM_SET 34
#define COM_ASYNC_COMMAND 1  /* the client-library command the operation runs on */
#define COM_ASYNC_USERDATA 2 /* the caller's object (for example its descriptor) */
#define COM_ASYNC_MODE 3     /* the caller's mode flag, an integer kept in a pointer */

typedef struct ComAsyncManager ComAsyncManager;
typedef struct ComAsyncOp ComAsyncOp;

/* Lets the I/O layer make progress for at most timeoutMs milliseconds (0: do
 * not wait, -9999: wait without limit). Completions it delivers reach the
 * operation through com_async_iopost. Answers 1 when something completed,
 * COM_ASYNC_NOTHING_DONE when nothing did, 0 on failure. */
typedef int32_t (*ComPollRoutine)(void* pollArg, int32_t timeoutMs);

/* One step of an operation: takes the status of the step before it. */
typedef int32_t (*ComContinuation)(ComAsyncOp* op, int32_t status);

/* Creates a manager (the caller owns it: com_async_shut). Answers 1, or 0 for
 * a null result pointer, -1 when memory is exhausted. */
int32_t com_async_init(ComPollRoutine poll, void* pollArg, ComAsyncManager** result);

/* Creates an operation record with room for `slots` continuations (owned by
 * the caller: com_async_drop). Answers 1, 0 for bad arguments, -1 when memory
 * is exhausted. */
int32_t com_async_alloc(ComAsyncManager* manager, int32_t slots, ComAsyncOp** result);

/* Starts the operation: empties its stack and marks it running. Answers 0
 * when it is already running. */
int32_t com_async_start(ComAsyncOp* op);

/* Gets (COM_GET: buffer is a void** that receives the value) or sets
 * (COM_SET: buffer is the value) one of the properties above. */
int32_t com_async_props(ComAsyncOp* op, int32_t action, int32_t property, void* buffer);

/* Pushes a continuation; the last pushed runs first. Answers 0 when the
 * operation's slots are full or it is not running. */
int32_t com_async_push(ComAsyncOp* op, ComContinuation continuation);

/* Posts the status of the step the operation waits on and runs continuations
 * until one answers COM_ASYNC_PENDING or the stack is empty (the operation is
 * then complete with the last status). A post that arrives while a
 * continuation is running is kept and taken as soon as that continuation
 * answers COM_ASYNC_PENDING. Answers 0 when the operation is not running. */
int32_t com_async_iopost(ComAsyncOp* op, int32_t status);

/* Whether the operation has completed: answers 1 and stores its final status
 * when it has; otherwise runs the poll routine once (with the time limit) and
 * answers 1 when that completed it, COM_ASYNC_PENDING when it is still
 * running, 0 when the poll routine failed or the operation was never
 * started. */
int32_t com_async_poll(ComAsyncOp* op, int32_t timeoutMs, int32_t* finalStatus);

/* Completes the operation with `status`; continuations still stacked are
 * dropped. */
int32_t com_async_complete(ComAsyncOp* op, int32_t status);

/* Frees an operation record (null is allowed). */
int32_t com_async_drop(ComAsyncOp* op);

/* Frees a manager. Answers 0, and frees nothing, while it still has
 * operation records. */
int32_t com_async_shut(ComAsyncManager* manager);

#ifdef __cplusplus
}
#endif

#endif
