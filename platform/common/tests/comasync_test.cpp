/*
 * Checks the order, the statuses and the final code of asynchronous operations made of pushed
 * continuations. A test pushes its steps on an operation, posts a status, and each step's return
 * value becomes the next step's status until the last return is the final code. The fake I/O layer
 * hands queued completions to the poll call, so no real I/O or waiting is involved. Steps and poll
 * routine share one Trace, which the assertions read.
 */
#include "platform/common/comasync.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// What the continuations saw, in order; and a pretend I/O layer whose poll
// routine delivers one completion per poll.
struct Trace {
    std::vector<std::string> steps;
    std::vector<int32_t> statuses;
    // The poll routine gets this Trace and not an operation, so it posts through this pointer.
    ComAsyncOp* op = nullptr;
    std::vector<int32_t> completions; // delivered by the poll routine, one per poll
    bool nestedPost = false;          // the I/O call completes before its continuation returns
};

// The user data must be set before the first post: every continuation dereferences this result
// unchecked.
Trace* traceOf(ComAsyncOp* op)
{
    void* data = nullptr;
    com_async_props(op, COM_GET, COM_ASYNC_USERDATA, &data);
    return static_cast<Trace*>(data);
}

int32_t wakeUp(ComAsyncOp* op, int32_t status)
{
    Trace* t = traceOf(op);
    t->steps.push_back("wake");
    t->statuses.push_back(status);
    return status;
}

// Turning 1 into 7 shows whether a final code passed through this step; a failure such as 0 goes
// on unchanged.
int32_t transition(ComAsyncOp* op, int32_t status)
{
    Trace* t = traceOf(op);
    t->steps.push_back("transition");
    t->statuses.push_back(status);
    return status == 1 ? 7 : status; // the operation's final code
}

int32_t ownStepWaiting(ComAsyncOp* op, int32_t status)
{
    Trace* t = traceOf(op);
    t->steps.push_back("own");
    t->statuses.push_back(status);
    if (t->nestedPost)
        com_async_iopost(op, 1);
    return COM_ASYNC_PENDING; // started another I/O call
}

int32_t ownStepAtOnce(ComAsyncOp* op, int32_t status)
{
    Trace* t = traceOf(op);
    t->steps.push_back("own");
    t->statuses.push_back(status);
    return 1;
}

int32_t deliver(void* arg, int32_t)
{
    auto* t = static_cast<Trace*>(arg);
    if (t->completions.empty())
        return COM_ASYNC_NOTHING_DONE;
    int32_t status = t->completions.front();
    // Removed before the post, because the post may run continuations at once.
    t->completions.erase(t->completions.begin());
    com_async_iopost(t->op, status);
    return 1;
}

struct Engine : ::testing::Test {
    Trace trace;
    ComAsyncManager* manager = nullptr;
    ComAsyncOp* op = nullptr;

    void SetUp() override
    {
        ASSERT_EQ(com_async_init(deliver, &trace, &manager), 1);
        ASSERT_EQ(com_async_alloc(manager, 15, &op), 1);
        trace.op = op;
    }
    void TearDown() override
    {
        // The operation goes first: the manager refuses to shut while one is allocated.
        EXPECT_EQ(com_async_drop(op), 1);
        EXPECT_EQ(com_async_shut(manager), 1);
    }
    void start(ComContinuation own)
    {
        ASSERT_EQ(com_async_start(op), 1);
        ASSERT_EQ(com_async_props(op, COM_SET, COM_ASYNC_USERDATA, &trace), 1);
        // Continuations run last in, first out, so the pushes are in reverse: own, transition,
        // wake.
        ASSERT_EQ(com_async_push(op, wakeUp), 1);
        ASSERT_EQ(com_async_push(op, transition), 1);
        ASSERT_EQ(com_async_push(op, own), 1);
    }
};

TEST_F(Engine, SynchronousStepsRunInsideThePost)
{
    start(ownStepAtOnce);
    ASSERT_EQ(com_async_iopost(op, 1), 1);
    int32_t final = 0;
    EXPECT_EQ(com_async_poll(op, 0, &final), 1);
    EXPECT_EQ(final, 7);
    EXPECT_EQ(trace.steps, (std::vector<std::string>{"own", "transition", "wake"}));
    // The posted 1 reaches own, its 1 reaches transition, and transition's 7 reaches wake.
    EXPECT_EQ(trace.statuses, (std::vector<int32_t>{1, 1, 7}));
    EXPECT_EQ(com_async_iopost(op, 1), 0) << "a completed operation takes no posts";
}

TEST_F(Engine, PendingStepWaitsForTheCompletionThatPollingDelivers)
{
    start(ownStepWaiting);
    ASSERT_EQ(com_async_iopost(op, 1), 1);
    int32_t final = 0;
    EXPECT_EQ(com_async_poll(op, 0, &final), COM_ASYNC_PENDING) << "nothing completed yet";
    EXPECT_EQ(trace.steps, std::vector<std::string>{"own"});
    EXPECT_EQ(com_async_start(op), 0) << "one operation at a time";

    trace.completions = {0}; // the I/O call fails
    EXPECT_EQ(com_async_poll(op, 0, &final), 1);
    EXPECT_EQ(final, 0);
    EXPECT_EQ(trace.steps, (std::vector<std::string>{"own", "transition", "wake"}));
    // The completion's 0 goes to transition, not back to own, which was used up by the first post.
    EXPECT_EQ(trace.statuses, (std::vector<int32_t>{1, 0, 0}));
}

TEST_F(Engine, CompletionDuringTheContinuationIsTakenWhenItReturns)
{
    trace.nestedPost = true;
    start(ownStepWaiting);
    ASSERT_EQ(com_async_iopost(op, 1), 1);
    int32_t final = 0;
    // No completion is queued for the poll routine, so this answer can come only from the post
    // made inside own.
    EXPECT_EQ(com_async_poll(op, 0, &final), 1);
    EXPECT_EQ(final, 7);
    EXPECT_EQ(trace.steps, (std::vector<std::string>{"own", "transition", "wake"}));
}

TEST_F(Engine, CompleteDropsTheRestAndTheOperationCanStartAgain)
{
    start(ownStepWaiting);
    ASSERT_EQ(com_async_iopost(op, 1), 1);
    ASSERT_EQ(com_async_complete(op, -204), 1);
    int32_t final = 0;
    EXPECT_EQ(com_async_poll(op, 0, &final), 1);
    // The code is taken as given; transition and wake never run.
    EXPECT_EQ(final, -204);
    EXPECT_EQ(trace.steps, std::vector<std::string>{"own"});

    // The trace is not cleared between the two runs, so just the final code is checked here.
    start(ownStepAtOnce);
    ASSERT_EQ(com_async_iopost(op, 1), 1);
    EXPECT_EQ(com_async_poll(op, 0, &final), 1);
    EXPECT_EQ(final, 7);
}

TEST(ComAsync, SlotsLimitsAndShutRules)
{
    ComAsyncManager* manager = nullptr;
    ComAsyncOp* op = nullptr;
    ASSERT_EQ(com_async_init(nullptr, nullptr, &manager), 1);
    EXPECT_EQ(com_async_alloc(manager, 0, &op), 0);
    EXPECT_EQ(op, nullptr);
    ASSERT_EQ(com_async_alloc(manager, 2, &op), 1);
    EXPECT_EQ(com_async_push(op, wakeUp), 0) << "not started";
    int32_t final = 0;
    EXPECT_EQ(com_async_poll(op, 0, &final), 0) << "never started";
    ASSERT_EQ(com_async_start(op), 1);
    EXPECT_EQ(com_async_push(op, wakeUp), 1);
    EXPECT_EQ(com_async_push(op, wakeUp), 1);
    EXPECT_EQ(com_async_push(op, wakeUp), 0) << "two slots";

    // An arbitrary pointer value that is stored and read back, never dereferenced.
    void* command = reinterpret_cast<void*>(0x1234);
    EXPECT_EQ(com_async_props(op, COM_SET, COM_ASYNC_COMMAND, command), 1);
    void* read = nullptr;
    EXPECT_EQ(com_async_props(op, COM_GET, COM_ASYNC_COMMAND, &read), 1);
    EXPECT_EQ(read, command);
    EXPECT_EQ(com_async_props(op, COM_GET, 9, &read), 0);

    EXPECT_EQ(com_async_shut(manager), 0) << "an operation is still allocated";
    // Dropping is allowed although two continuations have not run.
    EXPECT_EQ(com_async_drop(op), 1);
    EXPECT_EQ(com_async_shut(manager), 1);
}

} // namespace
