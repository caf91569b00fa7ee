/*
 * Exercises the common entrance and exit that wrap the work of a call on a handle: taking locks,
 * making the handle's error list current, noticing cancels, turning exceptions into return codes
 * and filling the diagnostics header. Most tests pass a lambda as the work to call() on a test
 * handle, then inspect the return code, the error list and the locks. The threaded tests use
 * flags, joins or a barrier rather than sleeps, so their order of events is fixed. Others cover
 * the lifetime of the driver lock table, environment attributes, and the linking of handles into
 * their parents.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <pthread.h>
#include <stdexcept>
#include <thread>

#include "framework/basesqlstring.h"
#include "framework/tests/testdriver.h"
#include "support/mds.h"

namespace {

using testdriver::ErrorScope;
using testdriver::TestConnection;
using testdriver::TestDescriptor;
using testdriver::TestStatement;

// True when another thread could take the lock now.
bool freeForOthers(NxCriticalSection& lock) {
    bool free = false;
    // The attempt runs on a separate thread because the caller may hold the lock itself, and a
    // recursive mutex would let its holder in again. It goes straight to the pthread mutex, so the
    // answer does not depend on whether the NxCriticalSection is switched off.
    std::thread([&] {
        if (pthread_mutex_trylock(&lock.section) == 0) {
            free = true;
            pthread_mutex_unlock(&lock.section);
        }
    }).join();
    return free;
}

// Gives each test a fresh environment with one connection in it. Counts that the tests expect on
// the environment therefore start at 1.
class Protocol : public ::testing::Test {
  protected:
    void SetUp() override {
        testdriver::registerTexts();
        env = BaseEnv::create(ODBC_DRIVER_SERVER);
        ASSERT_NE(env, nullptr);
        connection = new TestConnection(env);
    }
    void TearDown() override {
        // The connection is linked into the environment, so it has to go while the environment
        // still exists.
        delete connection;
        delete env;
    }
    BaseEnv* env = nullptr;
    TestConnection* connection = nullptr;
};

TEST(Environment, LockTableLivesFromTheFirstToTheLastEnvironment) {
    // The test needs a process without environments; one leaked by an earlier test would keep the
    // table alive and spoil the checks below.
    ASSERT_EQ(baseEnvironmentCount(), 0u);
    EXPECT_EQ(mdsGetPerTaskData(PTD_DRIVER_LOCKS), nullptr);
    // Repeating the cycle shows that the table can be built again after the last environment has
    // taken it down.
    for (int round = 0; round < 3; ++round) {
        BaseEnv* first = BaseEnv::create(ODBC_DRIVER_SERVER);
        void* table = mdsGetPerTaskData(PTD_DRIVER_LOCKS);
        ASSERT_NE(table, nullptr);
        BaseEnv* second = BaseEnv::create(3);
        EXPECT_EQ(mdsGetPerTaskData(PTD_DRIVER_LOCKS), table);
        EXPECT_EQ(baseEnvironmentCount(), 2u);
        EXPECT_NE(baseDriverLock(17), nullptr);
        EXPECT_EQ(baseDriverLock(23), nullptr);
        // Deleting the first environment must not take the table along, since the second still
        // relies on it; only the count reaching 0 frees it.
        delete first;
        EXPECT_EQ(mdsGetPerTaskData(PTD_DRIVER_LOCKS), table);
        delete second;
        EXPECT_EQ(mdsGetPerTaskData(PTD_DRIVER_LOCKS), nullptr);
        EXPECT_EQ(baseEnvironmentCount(), 0u);
    }
}

TEST(Environment, NoEnvironmentWithoutALockTable) {
    ErrorScope scope;
    // Makes one table allocation fail. The failed create has to leave neither a count nor a table
    // behind, otherwise the next create would start from a wrong state.
    baseFailNextLockTable();
    EXPECT_EQ(BaseEnv::create(ODBC_DRIVER_SERVER), nullptr);
    EXPECT_EQ(baseEnvironmentCount(), 0u);
    EXPECT_EQ(mdsGetPerTaskData(PTD_DRIVER_LOCKS), nullptr);
    EXPECT_EQ(scope.state(1), "HY001");
    BaseEnv* env = BaseEnv::create(ODBC_DRIVER_SERVER); // the next one works
    ASSERT_NE(env, nullptr);
    EXPECT_EQ(baseEnvironmentCount(), 1u);
    delete env;
}

TEST_F(Protocol, EnvironmentAttributes) {
    SQLINTEGER value = 0;
    ASSERT_EQ(env->SQLGetEnvAttr(SQL_ATTR_ODBC_VERSION, &value, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(value, SQL_OV_ODBC3);
    // Integer attributes travel in the pointer argument itself, not in memory it points to, hence
    // the cast of the constant.
    ASSERT_EQ(
        env->SQLSetEnvAttr(SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC2), 0),
        SQL_SUCCESS);
    ASSERT_EQ(env->SQLGetEnvAttr(SQL_ATTR_ODBC_VERSION, &value, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(value, SQL_OV_ODBC2);
    EXPECT_TRUE(env->isOdbc2());
    ASSERT_EQ(
        env->SQLSetEnvAttr(SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
        SQL_SUCCESS);
    ASSERT_EQ(env->SQLGetEnvAttr(SQL_ATTR_ODBC_VERSION, &value, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(value, SQL_OV_ODBC3);
    ASSERT_EQ(env->SQLGetEnvAttr(SQL_ATTR_OUTPUT_NTS, &value, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(value, SQL_TRUE);
    EXPECT_EQ(env->SQLSetEnvAttr(SQL_ATTR_OUTPUT_NTS, reinterpret_cast<SQLPOINTER>(SQL_FALSE), 0),
              SQL_SUCCESS);
    // This is the connection made by SetUp.
    EXPECT_EQ(env->connectionCount, 1);
}

TEST_F(Protocol, WarningsOnlyGiveSuccessWithInfoAndAnErrorKeepsTheResult) {
    TestStatement statement(connection);
    TestDescriptor descriptor(connection);
    auto warn = [] {
        addOdbcWarning(SQLSTATE_01004);
        return SQL_SUCCESS;
    };
    // The work claims success although it has recorded an error. The exit only raises the result
    // to SQL_SUCCESS_WITH_INFO when all records are warnings, so the claimed result comes back
    // unchanged.
    auto warnAndFail = [] {
        addOdbcWarning(SQLSTATE_01004);
        addOdbcError(SQLSTATE_HY000);
        return SQL_SUCCESS;
    };
    EXPECT_EQ(statement.call(SQL_API_SQLFETCH, warn), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(statement.call(SQL_API_SQLFETCH, warnAndFail), SQL_SUCCESS);
    EXPECT_EQ(connection->call(SQL_API_SQLGETINFO, warn), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(connection->call(SQL_API_SQLGETINFO, warnAndFail), SQL_SUCCESS);
    EXPECT_EQ(descriptor.call(SQL_API_SQLGETDESCFIELD, warn), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(statement.call(SQL_API_SQLFETCH,
                             [] {
                                 // Only SQL_SUCCESS is raised by a warning; SQL_NO_DATA has to
                                 // survive, or a fetch loop would miss its end.
                                 addOdbcWarning(SQLSTATE_01004);
                                 return SQL_NO_DATA;
                             }),
              SQL_NO_DATA);
    EXPECT_EQ(statement.call(SQL_API_SQLFETCH, [] { return SQL_SUCCESS; }), SQL_SUCCESS);
}

TEST_F(Protocol, DiagnosticsLastUntilTheNextCallOnTheSameHandle) {
    TestStatement a(connection), b(connection);
    a.call(SQL_API_SQLFETCH, [] {
        addOdbcError(SQLSTATE_24000);
        return SQL_ERROR;
    });
    b.call(SQL_API_SQLFETCH, [] {
        addOdbcError(SQLSTATE_HY010);
        return SQL_ERROR;
    });
    // A call on the parent connection clears the connection's own list, and must not touch those
    // of its statements.
    connection->call(SQL_API_SQLGETINFO, [] { return SQL_SUCCESS; });
    EXPECT_EQ(a.errorList.recordCount(), 1u);
    EXPECT_EQ(b.errorList.recordCount(), 1u);
    EXPECT_STREQ(baseSqlStateOf(*a.errorList.getErrorAtPos(1)), "24000");
    // The new call empties the list of a on entry and leaves b's record alone.
    a.call(SQL_API_SQLFETCH, [] { return SQL_SUCCESS; });
    EXPECT_EQ(a.errorList.recordCount(), 0u);
    EXPECT_EQ(b.errorList.recordCount(), 1u);
    // Outside a call no list is current on this thread, so nothing can be recorded on a handle by
    // accident.
    EXPECT_EQ(NxErrorKeeper::currentList(), nullptr);
}

// Runs an "execution" of the text with a row count, as SQLExecDirect's exit.
SQLRETURN execute(TestStatement& statement, const char* sql, SQLLEN rows,
                  uint16_t functionId = SQL_API_SQLEXECDIRECT) {
    // The fields are set inside the work because the exit reads them once the work has returned:
    // verb and row count decide between SQL_SUCCESS and SQL_NO_DATA, and verb and object kind
    // choose the statement name in the diagnostics header.
    return statement.call(functionId, [&] {
        BaseSqlString text(reinterpret_cast<const unsigned char*>(sql), SQL_NTS);
        statement.verb = text.getVerb();
        statement.objectKind = text.objectKind;
        statement.rowCount = rows;
        return SQL_SUCCESS;
    });
}

TEST_F(Protocol, ChangesThatTouchNoRowsAreNoDataInOdbc3Only) {
    TestStatement statement(connection);
    // SQL_NO_DATA needs all four conditions at once: ODBC 3 behaviour, a changing verb, a row
    // count of 0 and a function that executes. The last three rows each break one of them: 3 rows
    // were changed, the verb is SELECT, or the function is SQLMoreResults.
    struct Case {
        const char* sql;
        SQLLEN rows;
        uint16_t functionId;
        SQLRETURN odbc3, odbc2;
    } cases[] = {
        {"UPDATE t SET a = 1 WHERE b = 2", 0, SQL_API_SQLEXECDIRECT, SQL_NO_DATA, SQL_SUCCESS},
        {"DELETE FROM t", 0, SQL_API_SQLEXECUTE, SQL_NO_DATA, SQL_SUCCESS},
        {"INSERT INTO t SELECT * FROM u", 0, SQL_API_SQLPARAMDATA, SQL_NO_DATA, SQL_SUCCESS},
        {"UPDATE t SET a = 1", 3, SQL_API_SQLEXECDIRECT, SQL_SUCCESS, SQL_SUCCESS},
        {"SELECT a FROM t", 0, SQL_API_SQLEXECDIRECT, SQL_SUCCESS, SQL_SUCCESS},
        {"UPDATE t SET a = 1", 0, SQL_API_SQLMORERESULTS, SQL_SUCCESS, SQL_SUCCESS},
    };
    for (bool odbc2 : {false, true}) {
        // The flags are assigned outright, so the first pass runs with none set and the second
        // with ODBC2 alone.
        env->flags = odbc2 ? uint32_t{BaseEnv::ODBC2} : 0u;
        for (const Case& c : cases) {
            SQLRETURN expected = odbc2 ? c.odbc2 : c.odbc3;
            EXPECT_EQ(execute(statement, c.sql, c.rows, c.functionId), expected)
                << c.sql << (odbc2 ? " (ODBC 2)" : "");
        }
    }
}

TEST_F(Protocol, TheExitFillsTheDiagnosticsHeaderByFunction) {
    TestStatement statement(connection);
    // A leftover value shows that the exit resets the field when the cursor type does not keep it.
    statement.errorList.cursorRowCount = 9;
    ASSERT_EQ(execute(statement, "delete from t where current of c", 4), SQL_SUCCESS);
    EXPECT_EQ(statement.errorList.rowCount, 4);
    EXPECT_STREQ(statement.errorList.dynamicFunction, "DELETE WHERE");
    EXPECT_EQ(statement.errorList.cursorRowCount, 0);
    EXPECT_EQ(statement.verb, 0); // cleared after an execution
    statement.positioned = true;
    execute(statement, "create index i on t (a)", 0);
    EXPECT_STREQ(statement.errorList.dynamicFunction, "CREATE INDEX");
    EXPECT_EQ(statement.errorList.dynamicFunctionCode, -1);

    // SQLSetPos passes the row count on but names no statement, while the fetch after it sets the
    // count back to 0, although statement.rowCount is not assigned again in between.
    statement.rowCount = 6;
    statement.call(SQL_API_SQLSETPOS, [] { return SQL_SUCCESS; });
    EXPECT_EQ(statement.errorList.rowCount, 6);
    EXPECT_STREQ(statement.errorList.dynamicFunction, "");
    statement.call(SQL_API_SQLFETCH, [] { return SQL_SUCCESS; });
    EXPECT_EQ(statement.errorList.rowCount, 0);

    // A cursor type whose word has 0x200 keeps its cursor row count.
    connection->cursorCapabilities[SQL_CURSOR_STATIC] = 0x200;
    statement.options.cursorType = SQL_CURSOR_STATIC;
    statement.errorList.cursorRowCount = 12;
    execute(statement, "select a from t", 12);
    EXPECT_EQ(statement.errorList.cursorRowCount, 12);
    statement.options.cursorType = 77; // unknown type: a word of 0
    execute(statement, "select a from t", 12);
    EXPECT_EQ(statement.errorList.cursorRowCount, 0);
}

TEST_F(Protocol, CurrentFunctionIdIsSetOnlyDuringACall) {
    TestStatement statement(connection);
    EXPECT_EQ(statement.currentFunctionId.load(), BASE_NO_FUNCTION);
    // The id is checked in two places during the work, on the statement and in its error list.
    // Afterwards the statement's id must be back at BASE_NO_FUNCTION, which marks the handle as
    // idle.
    statement.call(SQL_API_SQLPREPARE, [&] {
        EXPECT_EQ(statement.currentFunctionId.load(), SQL_API_SQLPREPARE);
        EXPECT_EQ(statement.errorList.currentFunctionId, SQL_API_SQLPREPARE);
        return SQL_SUCCESS;
    });
    EXPECT_EQ(statement.currentFunctionId.load(), BASE_NO_FUNCTION);
}

TEST_F(Protocol, ACancelDuringTheCallFailsItInOdbc2Only) {
    TestStatement statement(connection);
    auto cancelled = [&] {
        // Joining the thread inside the work guarantees that the cancel arrives after the entrance
        // and before the exit looks for it.
        std::thread([&] { statement.requestCancel(); }).join();
        return SQL_SUCCESS;
    };
    // Under ODBC 3 the work's own result stands: no record is added and the cancel work does not
    // run.
    EXPECT_EQ(statement.call(SQL_API_SQLEXECDIRECT, cancelled), SQL_SUCCESS);
    EXPECT_EQ(statement.errorList.recordCount(), 0u);
    EXPECT_EQ(statement.cancelWorkRuns, 0);
    env->flags |= BaseEnv::ODBC2;
    EXPECT_EQ(statement.call(SQL_API_SQLEXECDIRECT, cancelled), SQL_ERROR);
    EXPECT_EQ(statement.cancelWorkRuns, 1);
    ASSERT_EQ(statement.errorList.recordCount(), 1u);
    EXPECT_STREQ(baseSqlStateOf(*statement.errorList.getErrorAtPos(1)), "HY008");
    // The request is used up by the call it failed; left set, it would also fail the next call.
    EXPECT_EQ(statement.cancelRequested.load(), 0u);
    EXPECT_EQ(statement.call(SQL_API_SQLEXECDIRECT, [] { return SQL_SUCCESS; }), SQL_SUCCESS);
}

TEST_F(Protocol, ACancelThatArrivesWhileTheCallWaitsForItsLocksFailsIt) {
    connection->threadMode = THREAD_PER_CONNECTION;
    TestStatement statement(connection);
    // The test holds the connection lock itself, so the call below has to stop in its entrance.
    // The wait loop reads glibc's private mutex layout and works only with that library.
    pthread_mutex_t& lock = connection->connectionLock.section;
    pthread_mutex_lock(&lock);
    bool workRan = false;
    SQLRETURN rc = SQL_SUCCESS;
    std::thread caller([&] {
        rc = statement.call(SQL_API_SQLEXECUTE, [&] {
            workRan = true;
            return SQL_SUCCESS;
        });
    });
    // The futex word of a contended mutex reads 2 once a waiter sleeps on it.
    while (__atomic_load_n(&lock.__data.__lock, __ATOMIC_ACQUIRE) != 2)
        std::this_thread::yield();
    // The cancel is sent only after the caller is known to be asleep on the lock, and the lock is
    // released only after the cancel. In any other order the request could come before the call
    // began or after its work had started.
    statement.requestCancel();
    pthread_mutex_unlock(&lock);
    caller.join();
    EXPECT_EQ(rc, SQL_ERROR);
    // The entrance looks for a cancel again once it has its locks, and gives up without running
    // the work.
    EXPECT_FALSE(workRan);
    ASSERT_EQ(statement.errorList.recordCount(), 1u);
    EXPECT_STREQ(baseSqlStateOf(*statement.errorList.getErrorAtPos(1)), "HY008");
    EXPECT_EQ(statement.currentFunctionId.load(), BASE_NO_FUNCTION);
    // The refused call still has to hand back the lock it waited for.
    EXPECT_TRUE(freeForOthers(connection->connectionLock));
}

TEST_F(Protocol, NestedCallsRestoreTheThreadsListsWhateverTheOrder) {
    TestStatement a(connection), b(connection);
    ErrorScope outer;
    // The calls nest as a, b, a, a on one thread. Each entrance makes its handle's list current
    // and each exit must bring back the list that was current before, even though a's list is
    // already further down the chain.
    a.call(SQL_API_SQLEXECUTE, [&] {
        EXPECT_EQ(NxErrorKeeper::currentList(), &a.errorList);
        b.call(SQL_API_SQLFETCH, [&] {
            EXPECT_EQ(NxErrorKeeper::currentList(), &b.errorList);
            a.call(SQL_API_SQLFETCH, [&] { // entered again beneath another list
                EXPECT_EQ(NxErrorKeeper::currentList(), &a.errorList);
                a.call(SQL_API_SQLFETCH, [&] { // and again while current
                    // Entering with a list that is already current must not link it to itself, or
                    // following previous would never get past it.
                    EXPECT_NE(a.errorList.previous, &a.errorList);
                    addOdbcWarning(SQLSTATE_01004);
                    return SQL_SUCCESS;
                });
                EXPECT_EQ(NxErrorKeeper::currentList(), &a.errorList);
                return SQL_SUCCESS;
            });
            EXPECT_EQ(NxErrorKeeper::currentList(), &b.errorList);
            addOdbcError(SQLSTATE_HY010);
            return SQL_ERROR;
        });
        EXPECT_EQ(NxErrorKeeper::currentList(), &a.errorList);
        return SQL_SUCCESS;
    });
    EXPECT_EQ(NxErrorKeeper::currentList(), &outer.list);
    // The warning added in the innermost call went to a, so b holds only its own error.
    EXPECT_EQ(b.errorList.recordCount(), 1u);
    // The outer scope must be usable again, not merely current: a new error has to land in it.
    addOdbcError(SQLSTATE_24000);
    EXPECT_EQ(outer.list.recordCount(), 1u);
}

TEST_F(Protocol, AnExceptionInTheWorkIsAnErrorAndReleasesTheLocks) {
    connection->threadMode = THREAD_PER_CONNECTION;
    TestStatement statement(connection);
    // No exception may cross into the application, which calls through a C interface. A general
    // one becomes HY000, and bad_alloc becomes the memory error HY001.
    EXPECT_EQ(
        statement.call(SQL_API_SQLFETCH, []() -> SQLRETURN { throw std::runtime_error("boom"); }),
        SQL_ERROR);
    EXPECT_STREQ(baseSqlStateOf(*statement.errorList.getErrorAtPos(1)), "HY000");
    // The new call clears the list first, so position 1 below is the record of this exception and
    // not of the one before.
    EXPECT_EQ(statement.call(SQL_API_SQLFETCH, []() -> SQLRETURN { throw std::bad_alloc(); }),
              SQL_ERROR);
    EXPECT_STREQ(baseSqlStateOf(*statement.errorList.getErrorAtPos(1)), "HY001");
    EXPECT_TRUE(freeForOthers(connection->connectionLock));
}

TEST_F(Protocol, TheExitReleasesExactlyTheLocksTheEntranceTook) {
    TestStatement statement(connection);
    // Mode changed from 1 to 0 during the call: the lock taken is left.
    connection->threadMode = THREAD_PER_CONNECTION;
    // The exit must go by what the entrance took, not by the mode it finds. If it read the new
    // mode here, the connection lock would stay held for good.
    statement.call(SQL_API_SQLFETCH, [&] {
        EXPECT_FALSE(freeForOthers(connection->connectionLock));
        connection->threadMode = THREAD_SAFE;
        return SQL_SUCCESS;
    });
    EXPECT_TRUE(freeForOthers(connection->connectionLock));
    // Mode changed from 0 to 2 during the call: the driver lock, which this
    // thread holds outside the call, stays held.
    NxCriticalSection* driverLock = baseDriverLock(env->driverNumber);
    // The test thread holds the driver lock so that a wrong release shows: an exit that trusted
    // the new mode would unlock a mutex that this call never locked, and another thread could then
    // take it.
    pthread_mutex_lock(&driverLock->section);
    statement.call(SQL_API_SQLFETCH, [&] {
        connection->threadMode = THREAD_PER_DRIVER;
        return SQL_SUCCESS;
    });
    EXPECT_FALSE(freeForOthers(*driverLock));
    pthread_mutex_unlock(&driverLock->section);
    EXPECT_TRUE(freeForOthers(*driverLock));
}

TEST_F(Protocol, ALockSwitchedOffByAnotherThreadDuringTheCallIsStillLeft) {
    connection->threadMode = THREAD_PER_CONNECTION;
    TestStatement statement(connection);
    statement.call(SQL_API_SQLFETCH, [&] {
        // The lock is taken on entry and switched off before the exit. If the exit skipped locks
        // that are switched off, the mutex would stay locked and later users would block.
        std::thread([&] { connection->connectionLock.disable(); }).join();
        return SQL_SUCCESS;
    });
    // Switched off, but not held by anyone.
    EXPECT_TRUE(connection->connectionLock.isDisabled());
    // freeForOthers tries the mutex itself, so being switched off cannot hide that it is still
    // held.
    EXPECT_TRUE(freeForOthers(connection->connectionLock));
}

// Two threads run a call each on two statements of one connection; every
// call records how many calls were inside at once.
struct Overlap {
    // inside counts the calls running now and most keeps the highest count seen. Two overlapping
    // calls take inside from 1 to 2 and leave most at 2.
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    void enter() {
        int now = ++inside;
        int seen = most.load();
        // Raises the maximum without a lock. When the exchange fails, seen is reloaded with the
        // current value, so the loop ends as soon as this thread has stored its count or another
        // has stored one at least as high.
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
    }
    void leave() { --inside; }
};

// Thread one holds a call on `a` until thread two has set out to call `b`;
// thread two's work must not run while thread one is inside.
void expectSerialised(TestStatement& a, TestStatement& b, NxCriticalSection& modeLock) {
    Overlap overlap;
    std::atomic<bool> secondStarted{false}, secondRan{false}, firstInside{false};
    std::thread first([&] {
        a.call(SQL_API_SQLEXECUTE, [&] {
            overlap.enter();
            firstInside = true;
            // secondStarted is set before the call on b, not in its work: while thread one waits
            // here it holds the lock, so b's work could not run and both threads would hang.
            while (!secondStarted)
                std::this_thread::yield();
            // Checked before leave(), while thread one is still inside its work.
            EXPECT_FALSE(secondRan.load());
            EXPECT_FALSE(freeForOthers(modeLock));
            overlap.leave();
            return SQL_SUCCESS;
        });
    });
    // Thread two is started only once thread one is inside. Otherwise it could win the lock and
    // run first, and the check on secondRan would fail for no reason.
    while (!firstInside)
        std::this_thread::yield();
    std::thread second([&] {
        secondStarted = true;
        b.call(SQL_API_SQLEXECUTE, [&] {
            overlap.enter();
            secondRan = true;
            overlap.leave();
            return SQL_SUCCESS;
        });
    });
    first.join();
    second.join();
    // Shows that the second call was delayed and not dropped.
    EXPECT_TRUE(secondRan);
    EXPECT_EQ(overlap.most.load(), 1);
}

TEST_F(Protocol, ThreadPerConnectionSerialisesStatementsOfOneConnection) {
    connection->threadMode = THREAD_PER_CONNECTION;
    TestStatement a(connection), b(connection);
    expectSerialised(a, b, connection->connectionLock);
}

TEST_F(Protocol, ThreadPerDriverSerialisesConnectionsOfOneDriver) {
    connection->threadMode = THREAD_PER_DRIVER;
    // A second connection brings its own connection lock, so only the lock found through the
    // shared driver number can keep the two calls apart. Both connections need the mode set.
    TestConnection second(env);
    second.threadMode = THREAD_PER_DRIVER;
    TestStatement a(connection), b(&second);
    expectSerialised(a, b, *baseDriverLock(env->driverNumber));
}

TEST_F(Protocol, ThreadSafeWithThreadsRunsStatementsAtOnce) {
    connection->threadMode = THREAD_SAFE;
    // The flag is set before the statements are constructed, as their locks are expected to be
    // live from the start.
    connection->connectionFlags |= BaseConnection::APPLICATION_USES_THREADS;
    TestStatement a(connection), b(connection);
    EXPECT_FALSE(a.statementLock.isDisabled());
    // Each call waits until the other is inside too. If the calls were serialised, the test would
    // hang here instead of reporting a failed check.
    std::barrier bothInside(2);
    auto run = [&](TestStatement& s) {
        return s.call(SQL_API_SQLEXECUTE, [&] {
            bothInside.arrive_and_wait(); // only passes with both calls inside
            return SQL_SUCCESS;
        });
    };
    // Starting from SQL_ERROR makes a call whose result never arrives fail the checks below.
    SQLRETURN ra = SQL_ERROR, rb = SQL_ERROR;
    std::thread first([&] { ra = run(a); });
    std::thread second([&] { rb = run(b); });
    first.join();
    second.join();
    EXPECT_EQ(ra, SQL_SUCCESS);
    EXPECT_EQ(rb, SQL_SUCCESS);
    // Without the threads flag, or in another mode, the statement locks are off.
    connection->connectionFlags &= ~BaseConnection::APPLICATION_USES_THREADS;
    // The change is checked on a new statement, made after the flag was cleared.
    TestStatement c(connection);
    EXPECT_TRUE(c.statementLock.isDisabled());
    EXPECT_TRUE(c.cancelLock.isDisabled());
}

TEST_F(Protocol, ThreadCapabilityKeyword) {
    struct Case {
        const char* value;
        NxStatus status;
        int32_t mode;
    } cases[] = {{"ThreadPerConnection", NX_OK, THREAD_PER_CONNECTION},
                 {"threadperdriver", NX_OK, THREAD_PER_DRIVER},
                 {"THREADSAFE", NX_OK, THREAD_SAFE},
                 {"ThreadSafeX", NX_ERROR, THREAD_SAFE}};
    // The cases run in order on one connection. The keyword matches in any letter case but only as
    // a whole, and the rejected "ThreadSafeX" must leave the mode of the case before it in place.
    for (const Case& c : cases) {
        EXPECT_EQ(
            connection->setThreadCapability(c.value, static_cast<uint32_t>(std::strlen(c.value))),
            c.status)
            << c.value;
        EXPECT_EQ(connection->threadMode, c.mode) << c.value;
    }
}

TEST_F(Protocol, ConnectionsAndStatementsLinkIntoTheirParents) {
    EXPECT_EQ(env->connections.count, 1u);
    {
        TestConnection second(env);
        // Two connections are counted here, the one from SetUp and this one. The statements and
        // the descriptor leave the scope before the connection they are linked into, because
        // locals are destroyed in reverse order.
        EXPECT_EQ(env->connectionCount, 2);
        TestStatement s1(&second), s2(&second);
        TestDescriptor d(&second);
        EXPECT_EQ(second.statements.count, 2u);
        EXPECT_EQ(second.descriptors.count, 1u);
    }
    EXPECT_EQ(env->connectionCount, 1);
    // Many threads allocate and free connections of one environment at once.
    std::vector<std::thread> threads;
    // 8 threads make and free 200 connections each, 1600 in all. A lost update to the count or a
    // broken link in the list would leave something other than 1 at the end.
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                TestConnection c(env);
                SQLINTEGER v = 0;
                // Reads an attribute while other threads link and unlink connections, so that
                // calls on the environment compete with changes to its list.
                env->SQLGetEnvAttr(SQL_ATTR_ODBC_VERSION, &v, 0, nullptr);
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(env->connectionCount, 1);
    EXPECT_EQ(env->connections.count, 1u);
}

} // namespace
