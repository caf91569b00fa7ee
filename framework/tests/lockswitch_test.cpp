// Switching locking off (ApplicationUsingThreads=0) is one way for the life
// of the process, so these cases run in a program of their own.
#include <gtest/gtest.h>

#include <pthread.h>
#include <thread>

#include "framework/tests/testdriver.h"

namespace {

using testdriver::TestConnection;
using testdriver::TestStatement;

bool freeForOthers(NxCriticalSection& lock) {
    bool free = false;
    std::thread([&] {
        if (pthread_mutex_trylock(&lock.section) == 0) {
            free = true;
            pthread_mutex_unlock(&lock.section);
        }
    }).join();
    return free;
}

// A connection call that switches locking off, as reading the connection
// attributes does when ApplicationUsingThreads is 0.
SQLRETURN connectWithoutThreads(TestConnection& connection) {
    BaseCall call;
    if (connection.standardEntrance(call, SQL_API_SQLDRIVERCONNECT) != NX_OK)
        return connection.standardExit(call, SQL_ERROR);
    connection.switchOffLocking(call);
    return connection.standardExit(call, SQL_SUCCESS);
}

TEST(LockSwitch, LeavesTheHeldModeLockOnceAndSwitchesEverythingOff) {
    testdriver::registerTexts();
    BaseEnv* env = BaseEnv::create(ODBC_DRIVER_SERVER);
    ASSERT_NE(env, nullptr);
    {
        TestConnection perConnection(env), perDriver(env);
        perConnection.threadMode = THREAD_PER_CONNECTION;
        perDriver.threadMode = THREAD_PER_DRIVER;
        EXPECT_FALSE(nxAllocatorLock().isDisabled());

        // This thread already holds the connection lock outside the call: the
        // switch leaves the call's hold only, and the exit leaves nothing more.
        pthread_mutex_lock(&perConnection.connectionLock.section);
        EXPECT_EQ(connectWithoutThreads(perConnection), SQL_SUCCESS);
        EXPECT_TRUE(perConnection.connectionLock.isDisabled());
        EXPECT_FALSE(freeForOthers(perConnection.connectionLock));
        pthread_mutex_unlock(&perConnection.connectionLock.section);
        EXPECT_TRUE(freeForOthers(perConnection.connectionLock));
        EXPECT_TRUE(nxAllocatorLock().isDisabled());
        EXPECT_TRUE(nxThreadListLock().isDisabled());

        NxCriticalSection& driverLock = *baseDriverLock(env->driverNumber);
        EXPECT_EQ(connectWithoutThreads(perDriver), SQL_SUCCESS);
        EXPECT_TRUE(driverLock.isDisabled());
        EXPECT_TRUE(freeForOthers(driverLock));

        // From now on the calls take no lock.
        TestStatement statement(&perConnection);
        EXPECT_TRUE(statement.statementLock.isDisabled());
        statement.call(SQL_API_SQLEXECUTE, [&] {
            EXPECT_TRUE(freeForOthers(perConnection.connectionLock));
            return SQL_SUCCESS;
        });
        TestStatement onDriver(&perDriver);
        onDriver.call(SQL_API_SQLEXECUTE, [&] {
            EXPECT_TRUE(freeForOthers(driverLock));
            return SQL_SUCCESS;
        });
    }
    delete env;
}

} // namespace
