// SQLCancel from another thread: during a call it only flags the call and
// asks the server to stop; between calls it changes the statement, so it
// waits for the locks a call would hold.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "framework/tests/stmtdriver.h"

namespace {

using testdriver::StmtFixture;

TEST(Cancel, DuringACallFlagsItAndAsksTheServer) {
    for (bool odbc2 : {false, true}) {
        SCOPED_TRACE(odbc2 ? "ODBC 2" : "ODBC 3");
        StmtFixture f(odbc2);
        // ODBC 2's cancel would wait for the mode locks; 0x200 says not to.
        f.connection->connectionFlags |= BaseConnection::CANCEL_WITHOUT_MODE_LOCKS;
        std::atomic<bool> inside{false}, release{false};
        f.statement->onExecute = [&] {
            inside = true;
            while (!release)
                std::this_thread::yield();
        };
        f.statement->rowCounts = {1};
        SQLRETURN executed = SQL_SUCCESS;
        std::thread caller([&] { executed = f.execDirect("DELETE FROM t"); });
        while (!inside)
            std::this_thread::yield();
        EXPECT_EQ(f.statement->SQLCancel(), SQL_SUCCESS);
        EXPECT_EQ(f.statement->serverCancels.load(), 1);
        release = true;
        caller.join();
        // ODBC 3 lets the call finish; ODBC 2 turns it into HY008.
        EXPECT_EQ(executed, odbc2 ? SQL_ERROR : SQL_SUCCESS);
        if (odbc2) {
            EXPECT_EQ(f.state(), "HY008");
        }
    }
}

TEST(Cancel, BetweenCallsWaitsForTheModeLock) {
    StmtFixture f;
    f.connection->threadMode = THREAD_PER_CONNECTION;
    char id = 0;
    SQLLEN indicator = SQL_DATA_AT_EXEC;
    f.statement->SQLBindParameter(1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, &id, 0, &indicator);
    ASSERT_EQ(f.prepare("INSERT INTO t VALUES (?)"), SQL_SUCCESS);
    ASSERT_EQ(f.statement->SQLExecute(), SQL_NEED_DATA);

    // Another thread's call holds the connection lock.
    pthread_mutex_lock(&f.connection->connectionLock.section);
    std::atomic<bool> done{false};
    SQLRETURN rc = SQL_ERROR;
    std::thread canceller([&] {
        rc = f.statement->SQLCancel();
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(done);
    EXPECT_EQ(f.statement->state, BaseStatement::StateNeedData); // untouched meanwhile
    pthread_mutex_unlock(&f.connection->connectionLock.section);
    canceller.join();
    EXPECT_EQ(rc, SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(f.statement->state, BaseStatement::StatePrepared);
}

} // namespace
