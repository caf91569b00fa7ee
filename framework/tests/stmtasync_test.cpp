// Asynchronous calls: a hook that leaves its operation running makes the call
// answer SQL_STILL_EXECUTING; calling again polls through the continuation
// stack until the operation finishes; SQLCancel ends a pending call.
#include <gtest/gtest.h>

#include "framework/tests/stmtdriver.h"

namespace {

using testdriver::StmtFixture;

TEST(AsynchronousExecution, ExecDirectPollsThroughPrepareAndExecute) {
    StmtFixture f;
    f.statement->compilePolls = 2;
    f.statement->executePolls = 1;
    f.statement->rowCounts = {4};
    EXPECT_EQ(f.execDirect("UPDATE t SET a = 2"), SQL_STILL_EXECUTING);
    EXPECT_EQ(f.execDirect("UPDATE t SET a = 2"), SQL_STILL_EXECUTING); // compile polled
    EXPECT_EQ(f.execDirect("UPDATE t SET a = 2"), SQL_STILL_EXECUTING); // compiled, executing
    EXPECT_EQ(f.execDirect("UPDATE t SET a = 2"), SQL_SUCCESS);
    EXPECT_EQ(f.statement->compiled.size(), 1u);
    EXPECT_EQ(f.statement->executions, 1);
    EXPECT_TRUE(f.statement->continuation.empty());
    SQLLEN rows = 0;
    f.statement->SQLRowCount(&rows);
    EXPECT_EQ(rows, 4);
}

TEST(AsynchronousExecution, PrepareAndExecuteResume) {
    StmtFixture f;
    f.statement->compilePolls = 1;
    EXPECT_EQ(f.prepare("DELETE FROM t"), SQL_STILL_EXECUTING);
    EXPECT_EQ(f.statement->continuation.depth(), 1u);
    EXPECT_EQ(f.prepare("DELETE FROM t"), SQL_SUCCESS);
    EXPECT_EQ(f.statement->state, BaseStatement::StatePrepared);
    f.statement->executePolls = 2;
    f.statement->rowCounts = {1};
    EXPECT_EQ(f.statement->SQLExecute(), SQL_STILL_EXECUTING);
    EXPECT_EQ(f.statement->SQLExecute(), SQL_STILL_EXECUTING);
    EXPECT_EQ(f.statement->SQLExecute(), SQL_SUCCESS);
    EXPECT_EQ(f.statement->executions, 1);
    EXPECT_EQ(f.statement->state, BaseStatement::StateExecuted);
}

TEST(AsynchronousExecution, CancelOfAPendingCall) {
    // SQLCancel asks the server to stop; the call stays pending, and the
    // application's next call of the function reports HY008. The pending
    // SQLExecDirect holds its rewritten text on the stack; that call frees
    // it (the sanitizer build sees a leak otherwise).
    StmtFixture f;
    f.statement->executePolls = 5;
    EXPECT_EQ(f.execDirect("DELETE FROM t"), SQL_STILL_EXECUTING);
    EXPECT_EQ(f.statement->SQLCancel(), SQL_SUCCESS);
    EXPECT_EQ(f.statement->cancelAsyncCalls, 1);
    EXPECT_TRUE(f.statement->stmtFlags & BaseStatement::AsyncPending);
    EXPECT_EQ(f.execDirect("DELETE FROM t"), SQL_ERROR);
    EXPECT_EQ(f.state(), "HY008");
    EXPECT_TRUE(f.statement->continuation.empty());
    EXPECT_FALSE(f.statement->stmtFlags & BaseStatement::AsyncPending);
    EXPECT_EQ(f.statement->state, BaseStatement::StateAllocated);

    // A cancelled SQLExecute keeps the preparation.
    f.statement->executePolls = 5;
    ASSERT_EQ(f.prepare("DELETE FROM t"), SQL_SUCCESS);
    EXPECT_EQ(f.statement->SQLExecute(), SQL_STILL_EXECUTING);
    EXPECT_EQ(f.statement->SQLCancel(), SQL_SUCCESS);
    EXPECT_EQ(f.statement->SQLExecute(), SQL_ERROR);
    EXPECT_EQ(f.statement->state, BaseStatement::StatePrepared);
    f.statement->executePolls = 0;
    f.statement->rowCounts = {1};
    EXPECT_EQ(f.statement->SQLExecute(), SQL_SUCCESS);

    // A pending SQLPrepare's string is freed as well.
    f.statement->compilePolls = 3;
    EXPECT_EQ(f.prepare("SELECT a FROM t"), SQL_STILL_EXECUTING);
    EXPECT_EQ(f.statement->SQLCancel(), SQL_SUCCESS);
    EXPECT_EQ(f.prepare("SELECT a FROM t"), SQL_ERROR);
    EXPECT_TRUE(f.statement->continuation.empty());

    // Freed while pending after a cancel: nothing is left behind.
    f.statement->executePolls = 5;
    EXPECT_EQ(f.execDirect("DELETE FROM t"), SQL_STILL_EXECUTING);
    EXPECT_EQ(f.statement->SQLCancel(), SQL_SUCCESS);
}

TEST(AsynchronousExecution, ParamDataResumesTheExecution) {
    StmtFixture f;
    char id = 0;
    SQLLEN indicator = SQL_DATA_AT_EXEC;
    f.statement->SQLBindParameter(1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, &id, 0, &indicator);
    f.statement->rowCounts = {1};
    ASSERT_EQ(f.execDirect("INSERT INTO t VALUES (?)"), SQL_NEED_DATA);
    SQLPOINTER token;
    ASSERT_EQ(f.statement->SQLParamData(&token), SQL_NEED_DATA);
    ASSERT_EQ(f.statement->SQLPutData(const_cast<char*>("v"), 1), SQL_SUCCESS);
    f.statement->executePolls = 1;
    EXPECT_EQ(f.statement->SQLParamData(&token), SQL_STILL_EXECUTING);
    EXPECT_EQ(f.statement->SQLParamData(&token), SQL_SUCCESS);
    EXPECT_EQ(f.statement->valuesOf(1), std::vector<std::string>{"v"});
    EXPECT_EQ(f.statement->executions, 1);
}

} // namespace
