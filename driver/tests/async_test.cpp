// Waiting on the server through unixODBC against kestriond: asynchronous
// execution answering SQL_STILL_EXECUTING until the result is there, each
// statement's own query timeout, SQLCancel of a pending asynchronous call,
// and SQLCancel from another thread under each Threading level of the
// Driver Manager. After every stop the statement runs the next query.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "driver/tests/odbcdiag.h"
#include "driver/tests/odbcplace.h"
#include "server/tests/serverfixture.h"

using namespace kes::odbctest;
using kes::test::KestriondProcess;
using Clock = std::chrono::steady_clock;

namespace {

SQLPOINTER number(SQLULEN value) {
    return reinterpret_cast<SQLPOINTER>(value);
}

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

class Waits : public ::testing::Test {
  protected:
    static KestriondProcess* server;

    static void SetUpTestSuite() {
        OdbcPlace& place = odbcPlace();
        // One registration of the driver per Threading level.
        std::ofstream ini(place.dir + "/odbcinst.ini");
        for (int level = 0; level <= 3; ++level)
            ini << "[KesThreading" << level << "]\nDriver=" << place.driverPath << "\nThreading=" << level << "\n";
        ini.close();
        server = new KestriondProcess;
        ASSERT_TRUE(server->start(kes::test::testPlace().data));
    }
    static void TearDownTestSuite() { delete server; }

    void SetUp() override {
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)));
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, number(SQL_OV_ODBC3), 0);
        connect(0);
    }
    void TearDown() override {
        disconnect();
        SQLFreeHandle(SQL_HANDLE_ENV, env);
    }

    void connect(int threading) {
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc)));
        std::string in = "DRIVER={KesThreading" + std::to_string(threading) +
                         "};ServerName=KESTRION;LogonID=sa;PWD=" + kes::test::kAdminPassword;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, (SQLCHAR*)in.c_str(), SQL_NTS, nullptr, 0, nullptr,
                                                   SQL_DRIVER_NOPROMPT)))
            << texts(diagnostics(&SQLGetDiagRec, SQL_HANDLE_DBC, dbc));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt)));
    }
    void disconnect() {
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        SQLDisconnect(dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        stmt = SQL_NULL_HSTMT;
        dbc = SQL_NULL_HDBC;
    }

    std::string diag(SQLHSTMT h = SQL_NULL_HSTMT) {
        return texts(diagnostics(&SQLGetDiagRec, SQL_HANDLE_STMT, h ? h : stmt));
    }
    std::string stmtStates(SQLHSTMT h = SQL_NULL_HSTMT) {
        return states(diagnostics(&SQLGetDiagRec, SQL_HANDLE_STMT, h ? h : stmt));
    }
    // The first column of the first row of sql, run synchronously.
    std::string value(const std::string& sql, SQLHSTMT h = SQL_NULL_HSTMT) {
        h = h ? h : stmt;
        SQLSetStmtAttr(h, SQL_ATTR_ASYNC_ENABLE, number(SQL_ASYNC_ENABLE_OFF), 0);
        if (!SQL_SUCCEEDED(SQLExecDirect(h, (SQLCHAR*)sql.c_str(), SQL_NTS)))
            return "(error) " + diag(h);
        std::string out = "(no row)";
        if (SQLFetch(h) == SQL_SUCCESS) {
            char buffer[64] = {};
            SQLLEN length = 0;
            SQLGetData(h, 1, SQL_C_CHAR, buffer, sizeof buffer, &length);
            out = buffer;
        }
        SQLFreeStmt(h, SQL_CLOSE);
        return out;
    }
    // Calls `call` until it stops answering SQL_STILL_EXECUTING; counts the
    // answers that were.
    template <typename Call>
    SQLRETURN untilDone(Call call, int* stillExecuting) {
        SQLRETURN rc;
        while ((rc = call()) == SQL_STILL_EXECUTING)
            ++*stillExecuting;
        return rc;
    }

    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
};

KestriondProcess* Waits::server = nullptr;

// SQLExecDirect, and SQLPrepare with SQLExecute, of a query that makes the
// server wait: the call answers SQL_STILL_EXECUTING, and is called again
// until it gives the result.
TEST_F(Waits, AsynchronousExecutionAnswersStillExecutingThenTheResult) {
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ASYNC_ENABLE, number(SQL_ASYNC_ENABLE_ON), 0), SQL_SUCCESS);
    const char* sql = "waitfor delay '00:00:00.500' select 42";
    int still = 0;
    auto started = Clock::now();
    ASSERT_EQ(untilDone([&] { return SQLExecDirect(stmt, (SQLCHAR*)sql, SQL_NTS); }, &still), SQL_SUCCESS) << diag();
    EXPECT_GE(secondsSince(started), 0.5);
    EXPECT_GT(still, 1); // the calls returned while the server waited
    // The wait's own result first, then the row.
    still = 0;
    ASSERT_EQ(untilDone([&] { return SQLMoreResults(stmt); }, &still), SQL_SUCCESS) << diag();
    SQLINTEGER got = 0;
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diag();
    SQLGetData(stmt, 1, SQL_C_LONG, &got, 0, nullptr);
    EXPECT_EQ(got, 42);
    SQLFreeStmt(stmt, SQL_CLOSE);

    // A row count and an error arrive the same way.
    still = 0;
    ASSERT_EQ(untilDone([&] { return SQLExecDirect(stmt, (SQLCHAR*)"create table asyncrows (k int)", SQL_NTS); },
                        &still),
              SQL_SUCCESS)
        << diag();
    EXPECT_GE(still, 1);
    ASSERT_EQ(SQLPrepare(stmt, (SQLCHAR*)"insert into asyncrows values (1) insert into asyncrows values (2)", SQL_NTS),
              SQL_SUCCESS);
    still = 0;
    ASSERT_EQ(untilDone([&] { return SQLExecute(stmt); }, &still), SQL_SUCCESS) << diag();
    EXPECT_GE(still, 1);
    SQLLEN rows = 0;
    EXPECT_EQ(SQLRowCount(stmt, &rows), SQL_SUCCESS);
    EXPECT_EQ(rows, 1);
    SQLFreeStmt(stmt, SQL_CLOSE);
    still = 0;
    EXPECT_EQ(untilDone([&] { return SQLExecDirect(stmt, (SQLCHAR*)"select * from no_such_table", SQL_NTS); }, &still),
              SQL_ERROR);
    EXPECT_EQ(stmtStates(), "42S02");

    // A value sent at execution: SQLParamData runs the statement.
    char piece[] = "piece";
    SQLLEN atExec = SQL_DATA_AT_EXEC;
    ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, piece, 0, &atExec),
              SQL_SUCCESS);
    ASSERT_EQ(SQLExecDirect(stmt, (SQLCHAR*)"waitfor delay '00:00:00.300' select ?", SQL_NTS), SQL_NEED_DATA)
        << diag();
    SQLPOINTER token = nullptr;
    ASSERT_EQ(SQLParamData(stmt, &token), SQL_NEED_DATA) << diag();
    ASSERT_EQ(SQLPutData(stmt, piece, 5), SQL_SUCCESS) << diag();
    still = 0;
    ASSERT_EQ(untilDone([&] { return SQLParamData(stmt, &token); }, &still), SQL_SUCCESS) << diag();
    EXPECT_GE(still, 1);
    ASSERT_EQ(SQLMoreResults(stmt), SQL_SUCCESS) << diag();
    char echoed[16] = {};
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diag();
    SQLGetData(stmt, 1, SQL_C_CHAR, echoed, sizeof echoed, nullptr);
    EXPECT_STREQ(echoed, "piece");
    SQLFreeStmt(stmt, SQL_CLOSE);
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);

    // A prepared SELECT described before SQLExecute runs then, at once;
    // SQLExecute takes its rows.
    ASSERT_EQ(SQLPrepare(stmt, (SQLCHAR*)"select k from asyncrows order by k", SQL_NTS), SQL_SUCCESS);
    SQLSMALLINT columns = 0;
    ASSERT_EQ(SQLNumResultCols(stmt, &columns), SQL_SUCCESS) << diag();
    EXPECT_EQ(columns, 1);
    ASSERT_EQ(untilDone([&] { return SQLExecute(stmt); }, &still), SQL_SUCCESS) << diag();
    int rowsRead = 0;
    while (SQLFetch(stmt) == SQL_SUCCESS)
        ++rowsRead;
    EXPECT_EQ(rowsRead, 2);
    SQLFreeStmt(stmt, SQL_CLOSE);
    EXPECT_EQ(value("select count(*) from asyncrows"), "2");
}

// SQLCancel while an asynchronous call is pending ends it; the statement
// runs the next query on the same connection.
TEST_F(Waits, SQLCancelEndsAPendingAsynchronousCall) {
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ASYNC_ENABLE, number(SQL_ASYNC_ENABLE_ON), 0), SQL_SUCCESS);
    const char* sql = "waitfor delay '00:00:30' select 1";
    auto started = Clock::now();
    ASSERT_EQ(SQLExecDirect(stmt, (SQLCHAR*)sql, SQL_NTS), SQL_STILL_EXECUTING) << diag();
    ASSERT_EQ(SQLExecDirect(stmt, (SQLCHAR*)sql, SQL_NTS), SQL_STILL_EXECUTING) << diag();
    // The link is busy with it: another statement's execution is refused.
    SQLHSTMT other = SQL_NULL_HSTMT;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &other)));
    EXPECT_EQ(value("select 1", other).rfind("(error) HY000 1222 ", 0), 0u) << value("select 1", other);
    SQLFreeHandle(SQL_HANDLE_STMT, other);
    EXPECT_EQ(SQLCancel(stmt), SQL_SUCCESS) << diag();
    // The call again tells how it ended.
    int still = 0;
    EXPECT_EQ(untilDone([&] { return SQLExecDirect(stmt, (SQLCHAR*)sql, SQL_NTS); }, &still), SQL_ERROR);
    EXPECT_EQ(stmtStates(), "HY008");
    EXPECT_LT(secondsSince(started), 10);
    EXPECT_EQ(value("select 6"), "6");
    // And asynchronously again.
    SQLSetStmtAttr(stmt, SQL_ATTR_ASYNC_ENABLE, number(SQL_ASYNC_ENABLE_ON), 0);
    still = 0;
    ASSERT_EQ(untilDone([&] { return SQLExecDirect(stmt, (SQLCHAR*)"select 7", SQL_NTS); }, &still), SQL_SUCCESS)
        << diag();
    EXPECT_EQ(SQLFetch(stmt), SQL_SUCCESS);
}

// Each statement waits under its own SQL_ATTR_QUERY_TIMEOUT, as it stands
// when it runs: another statement's setting never applies to it, and a
// change after SQLPrepare applies at the next SQLExecute. Asynchronous
// waits are timed the same way.
TEST_F(Waits, EachStatementWaitsUnderItsOwnQueryTimeout) {
    SQLHSTMT patient = SQL_NULL_HSTMT, hasty = SQL_NULL_HSTMT;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &patient)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &hasty)));
    SQLSetStmtAttr(hasty, SQL_ATTR_QUERY_TIMEOUT, number(1), 0);
    SQLSetStmtAttr(patient, SQL_ATTR_QUERY_TIMEOUT, number(0), 0);
    ASSERT_EQ(SQLPrepare(hasty, (SQLCHAR*)"waitfor delay '00:00:02'", SQL_NTS), SQL_SUCCESS);
    ASSERT_EQ(SQLPrepare(patient, (SQLCHAR*)"waitfor delay '00:00:02'", SQL_NTS), SQL_SUCCESS);
    struct Case {
        SQLHSTMT statement;
        SQLULEN timeoutBefore; // set just before SQLExecute; 99 leaves it
        bool async;
        const char* states;    // "" for success
    } cases[] = {
        {hasty, 99, false, "HYT00"},
        {patient, 99, false, ""},      // after the hasty one's wait
        {hasty, 0, false, ""},         // changed after the preparation
        {patient, 1, false, "HYT00"},
        {patient, 1, true, "HYT00"},
        {hasty, 0, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.statement == hasty ? "hasty" : "patient") + " " + std::to_string(c.timeoutBefore) +
                     (c.async ? " async" : ""));
        if (c.timeoutBefore != 99)
            SQLSetStmtAttr(c.statement, SQL_ATTR_QUERY_TIMEOUT, number(c.timeoutBefore), 0);
        SQLSetStmtAttr(c.statement, SQL_ATTR_ASYNC_ENABLE, number(c.async ? SQL_ASYNC_ENABLE_ON : 0), 0);
        auto started = Clock::now();
        int still = 0;
        SQLRETURN rc = untilDone([&] { return SQLExecute(c.statement); }, &still);
        double took = secondsSince(started);
        if (*c.states) {
            EXPECT_EQ(rc, SQL_ERROR);
            EXPECT_EQ(stmtStates(c.statement), c.states) << diag(c.statement);
            EXPECT_LT(took, 1.9);
        } else {
            EXPECT_EQ(rc, SQL_SUCCESS) << diag(c.statement);
            EXPECT_GE(took, 1.9);
        }
        EXPECT_EQ(c.async, still > 0);
        SQLFreeStmt(c.statement, SQL_CLOSE);
    }
    EXPECT_EQ(value("select 8", hasty), "8");
    SQLFreeHandle(SQL_HANDLE_STMT, patient);
    SQLFreeHandle(SQL_HANDLE_STMT, hasty);
}

// SQLCancel from a second thread while SQLExecDirect waits on the server:
// with Threading 0, 1 and 2 the Driver Manager lets it through at once and
// the wait ends with HY008; with 3 it holds the cancel until the call has
// finished by itself. A cancel never drops the connection.
TEST_F(Waits, CancelFromAnotherThreadUnderEachThreadingLevel) {
    disconnect();
    for (int level = 0; level <= 3; ++level) {
        SCOPED_TRACE("Threading=" + std::to_string(level));
        connect(level);
        SQLRETURN rc = SQL_SUCCESS;
        std::atomic<bool> started{false};
        std::thread runner([&] {
            started = true;
            rc = SQLExecDirect(stmt, (SQLCHAR*)"waitfor delay '00:00:02.500'", SQL_NTS);
        });
        while (!started)
            std::this_thread::yield();
        // Time for the batch to reach the server.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        auto cancelled = Clock::now();
        SQLRETURN cancelRc = SQLCancel(stmt);
        double cancelTook = secondsSince(cancelled);
        runner.join();
        double ended = secondsSince(cancelled);
        if (level < 3) {
            EXPECT_EQ(cancelRc, SQL_SUCCESS) << diag();
            EXPECT_LT(cancelTook, 1.0);
            EXPECT_LT(ended, 1.5);
            EXPECT_EQ(rc, SQL_ERROR);
            EXPECT_EQ(stmtStates(), "HY008");
        } else {
            // The Driver Manager answers SQL_ERROR with no diagnostic here,
            // also for an idle statement, although the driver answered
            // SQL_SUCCESS: SQLCancel is of no use at this level.
            EXPECT_GE(cancelTook, 1.5); // waited for the call
            EXPECT_EQ(rc, SQL_SUCCESS) << diag();
        }
        SQLUINTEGER dead = 99;
        EXPECT_EQ(SQLGetConnectAttr(dbc, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr), SQL_SUCCESS);
        EXPECT_EQ(dead, SQLUINTEGER{SQL_CD_FALSE});
        EXPECT_EQ(value("select 9"), "9");
        disconnect();
    }
    connect(0);
}

} // namespace
