/*
 * Drives an operation from idle through running to complete, with its waiting steps in a
 * fixed-size array used as a stack. com_async_start must come first, com_async_push then adds
 * steps, and com_async_iopost feeds a status to runContinuations, which pops and calls them in a
 * loop. com_async_poll calls the manager's routine, which may post back into the same operation
 * and so complete it before the call returns.
 */
#include "platform/common/comasync.h"

#include <cstdlib>

#include "platform/vrnexport.h"

struct ComAsyncManager {
    ComPollRoutine poll;
    void* pollArg;
    // Raised by com_async_alloc and lowered by com_async_drop; com_async_shut refuses to free the
    // manager until it is 0.
    int32_t operations;
};

namespace {

enum class OpState { idle, running, complete };

} // namespace

// depth stays between 0 and slots, and stack[depth - 1] runs next. The last three pointers are
// only stored for the caller; they start null and survive a restart.
struct ComAsyncOp {
    ComAsyncManager* manager;
    ComContinuation* stack;
    int32_t slots;
    int32_t depth;
    OpState state;
    int32_t finalStatus;
    bool inContinuation;  // a continuation is running (a post now is nested)
    bool postWaiting;     // a nested post arrived and waits to be taken
    int32_t postedStatus;
    void* command;
    void* userData;
    void* mode;
};

namespace {

// Runs continuations from `status` until one waits for I/O or none remain.
void runContinuations(ComAsyncOp* op, int32_t status)
{
    // The state is tested each round because a continuation may call com_async_complete, whose
    // status then stands. Otherwise statuses chain: with A pushed, then B, a post of 1 runs B(1);
    // if that returns 5, A(5) runs, and its answer becomes the final status.
    while (op->state == OpState::running) {
        if (op->depth == 0) {
            op->finalStatus = status;
            op->state = OpState::complete;
            return;
        }
        // Popped before the call, so the step can push followers into the freed slot; they run
        // before the older steps.
        ComContinuation next = op->stack[--op->depth];
        op->inContinuation = true;
        status = next(op, status);
        op->inContinuation = false;
        if (status != COM_ASYNC_PENDING)
            continue;
        // Nothing was posted yet, so the remaining steps stay stacked until a later
        // com_async_iopost.
        if (!op->postWaiting)
            return;
        // The I/O call completed before its continuation returned.
        op->postWaiting = false;
        status = op->postedStatus;
    }
}

} // namespace

extern "C" VRN_EXPORT int32_t com_async_init(ComPollRoutine poll, void* pollArg,
                                             ComAsyncManager** result)
{
    if (result == nullptr)
        return COM_ASYNC_FAIL;
    *result = nullptr;
    auto* manager = static_cast<ComAsyncManager*>(std::calloc(1, sizeof(ComAsyncManager)));
    if (manager == nullptr)
        return -1;
    manager->poll = poll;
    manager->pollArg = pollArg;
    *result = manager;
    return COM_ASYNC_SUCCEED;
}

extern "C" VRN_EXPORT int32_t com_async_alloc(ComAsyncManager* manager, int32_t slots,
                                              ComAsyncOp** result)
{
    if (result == nullptr)
        return COM_ASYNC_FAIL;
    *result = nullptr;
    if (manager == nullptr || slots <= 0)
        return COM_ASYNC_FAIL;
    auto* op = static_cast<ComAsyncOp*>(std::calloc(1, sizeof(ComAsyncOp)));
    auto* stack = static_cast<ComContinuation*>(std::calloc(slots, sizeof(ComContinuation)));
    // free accepts null, so whichever of the two allocations succeeded is released.
    if (op == nullptr || stack == nullptr) {
        std::free(op);
        std::free(stack);
        return -1;
    }
    op->manager = manager;
    op->stack = stack;
    op->slots = slots;
    op->state = OpState::idle;
    // Counted only after both allocations succeeded, so a failed call does not block
    // com_async_shut.
    ++manager->operations;
    *result = op;
    return COM_ASYNC_SUCCEED;
}

extern "C" VRN_EXPORT int32_t com_async_start(ComAsyncOp* op)
{
    // A completed operation may be started again; only a running one is refused.
    if (op == nullptr || op->state == OpState::running)
        return COM_ASYNC_FAIL;
    op->depth = 0;
    op->state = OpState::running;
    op->finalStatus = COM_ASYNC_PENDING;
    op->postWaiting = false;
    op->inContinuation = false;
    return COM_ASYNC_SUCCEED;
}

extern "C" VRN_EXPORT int32_t com_async_props(ComAsyncOp* op, int32_t action, int32_t property,
                                              void* buffer)
{
    if (op == nullptr)
        return COM_ASYNC_FAIL;
    // Picking the field first lets get and set share one path. Set keeps the pointer itself, so
    // the caller still owns what it points to.
    void** field = nullptr;
    switch (property) {
    case COM_ASYNC_COMMAND: field = &op->command; break;
    case COM_ASYNC_USERDATA: field = &op->userData; break;
    case COM_ASYNC_MODE: field = &op->mode; break;
    default: return COM_ASYNC_FAIL;
    }
    if (action == COM_SET) {
        *field = buffer;
        return COM_ASYNC_SUCCEED;
    }
    if (action == COM_GET && buffer != nullptr) {
        *static_cast<void**>(buffer) = *field;
        return COM_ASYNC_SUCCEED;
    }
    return COM_ASYNC_FAIL;
}

extern "C" VRN_EXPORT int32_t com_async_push(ComAsyncOp* op, ComContinuation continuation)
{
    if (op == nullptr || continuation == nullptr || op->state != OpState::running ||
        op->depth >= op->slots)
        return COM_ASYNC_FAIL;
    op->stack[op->depth++] = continuation;
    return COM_ASYNC_SUCCEED;
}

extern "C" VRN_EXPORT int32_t com_async_iopost(ComAsyncOp* op, int32_t status)
{
    if (op == nullptr || op->state != OpState::running)
        return COM_ASYNC_FAIL;
    // Only recorded here, so that runContinuations is not entered a second time. There is room for
    // one status; a second post from the same continuation replaces the first.
    if (op->inContinuation) {
        op->postWaiting = true;
        op->postedStatus = status;
        return COM_ASYNC_SUCCEED;
    }
    runContinuations(op, status);
    return COM_ASYNC_SUCCEED;
}

extern "C" VRN_EXPORT int32_t com_async_poll(ComAsyncOp* op, int32_t timeoutMs,
                                             int32_t* finalStatus)
{
    if (op == nullptr || op->state == OpState::idle)
        return COM_ASYNC_FAIL;
    if (op->state == OpState::running) {
        ComAsyncManager* manager = op->manager;
        // Only 0 counts as failure. COM_ASYNC_NOTHING_DONE is nonzero, so it falls through and is
        // reported as pending.
        if (manager->poll != nullptr && manager->poll(manager->pollArg, timeoutMs) == 0)
            return COM_ASYNC_FAIL;
        // Read again because the routine may have completed the operation through
        // com_async_iopost.
        if (op->state == OpState::running)
            return COM_ASYNC_PENDING;
    }
    if (finalStatus != nullptr)
        *finalStatus = op->finalStatus;
    return COM_ASYNC_SUCCEED;
}

extern "C" VRN_EXPORT int32_t com_async_complete(ComAsyncOp* op, int32_t status)
{
    if (op == nullptr || op->state != OpState::running)
        return COM_ASYNC_FAIL;
    op->depth = 0;
    op->finalStatus = status;
    op->state = OpState::complete;
    return COM_ASYNC_SUCCEED;
}

extern "C" VRN_EXPORT int32_t com_async_drop(ComAsyncOp* op)
{
    if (op == nullptr)
        return COM_ASYNC_SUCCEED;
    // Reads the manager, which must therefore still exist. A continuation must not drop its own
    // operation, because runContinuations uses op again after the step returns.
    --op->manager->operations;
    std::free(op->stack);
    std::free(op);
    return COM_ASYNC_SUCCEED;
}

extern "C" VRN_EXPORT int32_t com_async_shut(ComAsyncManager* manager)
{
    if (manager == nullptr)
        return COM_ASYNC_SUCCEED;
    if (manager->operations != 0)
        return COM_ASYNC_FAIL;
    std::free(manager);
    return COM_ASYNC_SUCCEED;
}
