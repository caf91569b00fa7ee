// The ways a statement reaches kestriond, through unixODBC's Driver
// Manager: prepared statements executed many times as one dynamic
// statement, SELECTs as server cursors fetching ArraySize rows per round
// trip (declare, rows and open in one send), the fall-backs of texts the
// server cannot prepare or make a cursor, two cursors fetched alternately
// on one connection, SelectMethod 1 giving a second active statement a
// spare connection, and a connection that dies under several statements.
//
// The driver's protocol trace (DebugFileName) shows what went to the server.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driver/tests/odbcdiag.h"
#include "driver/tests/odbcplace.h"
#include "server/tests/serverfixture.h"

using namespace kes::odbctest;
using kes::test::KestriondProcess;

namespace {

int countOf(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

class OdbcWays : public ::testing::Test {
  protected:
    static KestriondProcess* server;
    static std::string traceDir;

    static void SetUpTestSuite() {
        OdbcPlace& place = odbcPlace();
        place.writeDriver(0);
        traceDir = place.dir;
        std::string common = "Driver=Kestrion\nServerName=KESTRION\nLogonID=sa\n";
        place.writeSystemIni("[wcursor]\n" + common + "ArraySize=10\nDebugFileName=" + traceDir + "/cursor.log\n" +
                             "[wdirect]\n" + common + "SelectMethod=1\nArraySize=10\n" +
                             "[wop0]\n" + common + "OptimizePrepare=0\nDebugFileName=" + traceDir + "/op0.log\n" +
                             "[wop2]\n" + common + "OptimizePrepare=2\nDebugFileName=" + traceDir + "/op2.log\n" +
                             "[wop1direct]\n" + common + "SelectMethod=1\nDebugFileName=" + traceDir +
                             "/op1direct.log\n");
        server = new KestriondProcess;
        ASSERT_TRUE(server->start(kes::test::testPlace().data));
    }
    static void TearDownTestSuite() { delete server; }

    void TearDown() override {
        for (SQLHSTMT s : statements)
            SQLFreeHandle(SQL_HANDLE_STMT, s);
        if (dbc) {
            SQLDisconnect(dbc);
            SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        }
        if (env)
            SQLFreeHandle(SQL_HANDLE_ENV, env);
    }

    void connect(const std::string& dsn) {
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)));
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc)));
        std::string in = "DSN=" + dsn + ";PWD=" + kes::test::kAdminPassword;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, (SQLCHAR*)in.c_str(), SQL_NTS, nullptr, 0, nullptr,
                                                   SQL_DRIVER_NOPROMPT)))
            << texts(diagnostics(&SQLGetDiagRec, SQL_HANDLE_DBC, dbc));
    }
    SQLHSTMT statement() {
        SQLHSTMT s = nullptr;
        EXPECT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s)));
        statements.push_back(s);
        return s;
    }
    static std::string diag(SQLHSTMT s) { return texts(diagnostics(&SQLGetDiagRec, SQL_HANDLE_STMT, s)); }
    static std::string stateOf(SQLHSTMT s) { return states(diagnostics(&SQLGetDiagRec, SQL_HANDLE_STMT, s)); }
    static void run(SQLHSTMT s, const std::string& sql) {
        SQLRETURN rc = SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS);
        ASSERT_TRUE(rc == SQL_SUCCESS || rc == SQL_NO_DATA) << sql << ": " << rc << " " << diag(s);
        SQLFreeStmt(s, SQL_CLOSE);
    }
    // Column 1 of every remaining row as an int.
    static std::vector<int> column1(SQLHSTMT s) {
        std::vector<int> values;
        SQLINTEGER v = 0;
        SQLLEN ind = 0;
        SQLRETURN rc;
        while ((rc = SQLFetch(s)) == SQL_SUCCESS) {
            EXPECT_EQ(SQLGetData(s, 1, SQL_C_LONG, &v, 0, &ind), SQL_SUCCESS) << diag(s);
            values.push_back(v);
        }
        EXPECT_EQ(rc, SQL_NO_DATA) << diag(s);
        return values;
    }
    static int firstInt(SQLHSTMT s, const std::string& sql) {
        EXPECT_EQ(SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS), SQL_SUCCESS) << sql << ": " << diag(s);
        std::vector<int> v = column1(s);
        SQLFreeStmt(s, SQL_CLOSE);
        return v.empty() ? -1 : v[0];
    }
    static std::string trace(const std::string& name) { return readFile(traceDir + "/" + name); }

    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    std::vector<SQLHSTMT> statements;
};

KestriondProcess* OdbcWays::server = nullptr;
std::string OdbcWays::traceDir;

// A prepared INSERT with parameters is prepared once on the server and
// executed a thousand times with new values; no execution sends its text.
// A prepared SELECT with a parameter opens the cursor declared on its
// dynamic statement at each execution.
TEST_F(OdbcWays, PreparedStatementsRunManyTimesAsOneDynamicStatement) {
    connect("wcursor");
    SQLHSTMT s = statement();
    run(s, "create table dyn (k int, v varchar(12))");
    size_t traceBefore = trace("cursor.log").size();
    ASSERT_EQ(SQLPrepare(s, (SQLCHAR*)"insert into dyn values (?, ?)", SQL_NTS), SQL_SUCCESS) << diag(s);
    SQLINTEGER k = 0;
    char v[16] = {};
    SQLLEN kLength = 0, vLength = SQL_NTS;
    ASSERT_EQ(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &k, 0, &kLength), SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 12, 0, v, sizeof v, &vLength),
              SQL_SUCCESS);
    for (k = 1; k <= 1000; ++k) {
        std::snprintf(v, sizeof v, "v%d", static_cast<int>(k));
        ASSERT_EQ(SQLExecute(s), SQL_SUCCESS) << k << ": " << diag(s);
        SQLLEN rows = 0;
        ASSERT_EQ(SQLRowCount(s, &rows), SQL_SUCCESS);
        ASSERT_EQ(rows, 1);
    }
    std::string sent = trace("cursor.log").substr(traceBefore);
    // kind 1: dynamic-statement requests (prepare, describe, 1000 executes).
    EXPECT_EQ(countOf(sent, "send request kind 1 with 1 operations"), 1002) << sent.substr(0, 2000);
    EXPECT_EQ(countOf(sent, "insert into dyn"), 0);
    SQLFreeStmt(s, SQL_RESET_PARAMS);

    ASSERT_EQ(SQLPrepare(s, (SQLCHAR*)"select k from dyn where k > ? and k <= ? + 3 order by k", SQL_NTS),
              SQL_SUCCESS)
        << diag(s);
    SQLINTEGER low = 0;
    SQLLEN lowLength = 0;
    SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &low, 0, &lowLength);
    SQLBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &low, 0, &lowLength);
    struct Case {
        SQLINTEGER low;
        std::vector<int> keys;
    } cases[] = {{0, {1, 2, 3}}, {500, {501, 502, 503}}, {998, {999, 1000}}, {1000, {}}};
    for (const Case& c : cases) {
        low = c.low;
        ASSERT_EQ(SQLExecute(s), SQL_SUCCESS) << diag(s);
        EXPECT_EQ(column1(s), c.keys) << c.low;
        ASSERT_EQ(SQLFreeStmt(s, SQL_CLOSE), SQL_SUCCESS) << diag(s);
    }
    EXPECT_EQ(firstInt(s, "select sum(k) from dyn"), 500500);
    EXPECT_EQ(firstInt(s, "select k from dyn where v = 'v1000'"), 1000);
}

// How SQLPrepare and SQLExecute reach the server, by OptimizePrepare and
// SelectMethod: what the trace shows of one prepare and one execution.
TEST_F(OdbcWays, OptimizePrepareAndSelectMethodChooseTheWay) {
    struct Case {
        const char* dsn;
        const char* log;
        const char* sql; // with at most one marker, bound to 3
        const char* sent[3]; // each in the trace, in order
    } cases[] = {
        // None: every statement is prepared; a SELECT's cursor is declared on it.
        {"wop0", "op0.log", "select k from choice",
         {"send request kind 1 with 1 operations", "send request kind 2 with 2 operations", nullptr}},
        // The server cannot prepare DDL: a language command, said nowhere.
        {"wop0", "op0.log", "create table choice_made (a int)", {"send language batch", "create table choice_made", nullptr}},
        // Full: nothing is prepared; a SELECT is a cursor on its text.
        {"wop2", "op2.log", "insert into choice values (?)", {"send language batch", "values (@0001)", nullptr}},
        {"wop2", "op2.log", "select k from choice where k >= ?", {"send request kind 2 with 3 operations", nullptr, nullptr}},
        // Partial: without markers, a language command; with them, a dynamic
        // statement (Direct: no cursor).
        {"wcursor", "cursor.log", "update choice set k = k where k = 3", {"send language batch", "update choice", nullptr}},
        {"wop1direct", "op1direct.log", "select k from choice where k >= ?",
         {"send request kind 1 with 1 operations", "send request kind 1 with 1 operations", nullptr}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.dsn) + ": " + c.sql);
        connect(c.dsn);
        SQLHSTMT s = statement();
        run(s, "if object_id('choice') is null create table choice (k int)");
        run(s, "delete from choice insert into choice values (3)");
        size_t before = trace(c.log).size();
        ASSERT_EQ(SQLPrepare(s, (SQLCHAR*)c.sql, SQL_NTS), SQL_SUCCESS) << diag(s);
        SQLINTEGER three = 3;
        SQLLEN length = 0;
        if (std::strchr(c.sql, '?'))
            SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &three, 0, &length);
        SQLRETURN rc = SQLExecute(s);
        EXPECT_EQ(rc, SQL_SUCCESS) << diag(s);
        SQLSMALLINT columns = 0;
        ASSERT_EQ(SQLNumResultCols(s, &columns), SQL_SUCCESS);
        if (columns) {
            EXPECT_EQ(column1(s), (std::vector<int>{3}));
        }
        std::string sent = trace(c.log).substr(before);
        size_t at = 0;
        for (const char* what : c.sent) {
            if (!what)
                break;
            size_t found = sent.find(what, at);
            EXPECT_NE(found, std::string::npos) << what << " after " << at << " in\n" << sent;
            at = found == std::string::npos ? at : found + 1;
        }
        TearDown();
        statements.clear();
        dbc = nullptr;
        env = nullptr;
    }
}

// ArraySize 10: the cursor's declare, rows and open go in one send, and
// the 25 rows come in three round trips of at most 10, whatever the
// application's rowset size.
TEST_F(OdbcWays, ACursorFetchesArraySizeRowsPerRoundTrip) {
    connect("wcursor");
    SQLHSTMT s = statement();
    run(s, "create table rowsets (k int)");
    for (int k = 1; k <= 25; ++k)
        run(s, "insert into rowsets values (" + std::to_string(k) + ")");
    size_t traceBefore = trace("cursor.log").size();
    ASSERT_EQ(SQLSetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(4), 0), SQL_SUCCESS);
    SQLINTEGER keys[4] = {};
    SQLLEN lengths[4] = {};
    SQLULEN fetched = 0;
    ASSERT_EQ(SQLBindCol(s, 1, SQL_C_LONG, keys, 0, lengths), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(s, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLExecDirect(s, (SQLCHAR*)"select k from rowsets order by k", SQL_NTS), SQL_SUCCESS) << diag(s);
    std::vector<int> seen;
    while (SQLFetch(s) == SQL_SUCCESS)
        for (SQLULEN i = 0; i < fetched; ++i)
            seen.push_back(keys[i]);
    ASSERT_EQ(seen.size(), 25u);
    for (int k = 0; k < 25; ++k)
        EXPECT_EQ(seen[k], k + 1);
    SQLFreeStmt(s, SQL_CLOSE);
    std::string sent = trace("cursor.log").substr(traceBefore);
    EXPECT_EQ(countOf(sent, "send request kind 2 with 3 operations"), 1) << sent;
    EXPECT_EQ(countOf(sent, "fetch 10 rows of cursor S"), 2) << sent;
    EXPECT_EQ(countOf(sent, "select k from rowsets"), 0) << "sent as a language batch: " << sent;
}

// A statement that runs SELECT after SELECT sends one request each time:
// the last cursor's close travels with the next one's declare, rows and
// open; freeing the statement closes the last.
TEST_F(OdbcWays, EachSelectAfterTheFirstIsOneSendWithTheLastCursorsClose) {
    connect("wcursor");
    SQLHSTMT s = statement();
    run(s, "create table again (k int)");
    run(s, "insert into again values (1) insert into again values (2) insert into again values (3)");
    size_t traceBefore = trace("cursor.log").size();
    for (int k = 1; k <= 3; ++k) {
        std::string sql = "select k from again where k >= " + std::to_string(k) + " order by k";
        ASSERT_EQ(SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS), SQL_SUCCESS) << diag(s);
        std::vector<int> expected;
        for (int e = k; e <= 3; ++e)
            expected.push_back(e);
        EXPECT_EQ(column1(s), expected);
        ASSERT_EQ(SQLFreeStmt(s, SQL_CLOSE), SQL_SUCCESS) << diag(s);
    }
    // Then another kind of statement: the close goes alone before it.
    run(s, "update again set k = k + 10");
    std::string sent = trace("cursor.log").substr(traceBefore);
    EXPECT_EQ(countOf(sent, "send request kind 2 with 3 operations"), 1) << sent;
    EXPECT_EQ(countOf(sent, "send request kind 2 with 4 operations"), 2) << sent;
    size_t close = sent.find("send request kind 2 with 1 operations");
    ASSERT_NE(close, std::string::npos) << sent;
    EXPECT_LT(close, sent.find("update again"));
    // A prepared SELECT without markers is a cursor on its text too.
    ASSERT_EQ(SQLPrepare(s, (SQLCHAR*)"select k from again order by k", SQL_NTS), SQL_SUCCESS) << diag(s);
    size_t beforePrepared = trace("cursor.log").size();
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(SQLExecute(s), SQL_SUCCESS) << diag(s);
        EXPECT_EQ(column1(s), (std::vector<int>{11, 12, 13}));
        ASSERT_EQ(SQLFreeStmt(s, SQL_CLOSE), SQL_SUCCESS) << diag(s);
    }
    sent = trace("cursor.log").substr(beforePrepared);
    EXPECT_EQ(countOf(sent, "send request kind 2 with 3 operations"), 1) << sent;
    EXPECT_EQ(countOf(sent, "send request kind 2 with 4 operations"), 2) << sent;
    EXPECT_EQ(firstInt(s, "select max(k) from again"), 13);
    size_t beforeFree = trace("cursor.log").size();
    ASSERT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, s), SQL_SUCCESS);
    statements.clear();
    EXPECT_EQ(countOf(trace("cursor.log").substr(beforeFree), "send request kind 2 with 1 operations"), 1);
}

// Texts the server refuses as cursors (a batch: 7726; SELECT INTO: 7773)
// or cannot prepare (a batch with a parameter: 2782) run as language
// commands instead, with nothing said about it.
TEST_F(OdbcWays, TextsThatCannotBeCursorsOrPreparedFallBackWithoutAWord) {
    connect("wcursor");
    SQLHSTMT s = statement();
    run(s, "create table fall (k int)");
    run(s, "insert into fall values (7) insert into fall values (8)");

    ASSERT_EQ(SQLExecDirect(s, (SQLCHAR*)"select k from fall order by k select 42", SQL_NTS), SQL_SUCCESS) << diag(s);
    EXPECT_EQ(column1(s), (std::vector<int>{7, 8}));
    ASSERT_EQ(SQLMoreResults(s), SQL_SUCCESS) << diag(s);
    EXPECT_EQ(column1(s), (std::vector<int>{42}));
    EXPECT_EQ(SQLMoreResults(s), SQL_NO_DATA);
    SQLFreeStmt(s, SQL_CLOSE);

    ASSERT_EQ(SQLExecDirect(s, (SQLCHAR*)"select k into #copy from fall", SQL_NTS), SQL_SUCCESS) << diag(s);
    SQLFreeStmt(s, SQL_CLOSE);
    EXPECT_EQ(firstInt(s, "select sum(k) from #copy"), 15);

    ASSERT_EQ(SQLPrepare(s, (SQLCHAR*)"declare @x int select @x = ? + 1 select @x", SQL_NTS), SQL_SUCCESS) << diag(s);
    SQLINTEGER x = 0;
    SQLLEN xLength = 0;
    SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &x, 0, &xLength);
    for (x = 1; x <= 3; ++x) {
        ASSERT_EQ(SQLExecute(s), SQL_SUCCESS) << diag(s);
        SQLSMALLINT columns = 0;
        while (SQL_SUCCEEDED(SQLNumResultCols(s, &columns)) && columns == 0 && SQLMoreResults(s) == SQL_SUCCESS) {
        }
        EXPECT_EQ(column1(s), (std::vector<int>{x + 1}));
        SQLFreeStmt(s, SQL_CLOSE);
    }
    std::string sent = trace("cursor.log");
    EXPECT_NE(sent.find("send language batch"), std::string::npos);

    // A cursor whose open fails reports the server's error alone, and the
    // statement declares its next cursor afresh.
    EXPECT_EQ(SQLExecDirect(s, (SQLCHAR*)"select convert(int, 'seven') from fall", SQL_NTS), SQL_ERROR);
    std::string failed = diag(s);
    EXPECT_EQ(failed.find("does not exist"), std::string::npos) << failed;
    EXPECT_EQ(failed.find("already"), std::string::npos) << failed;
    SQLFreeStmt(s, SQL_CLOSE);
    EXPECT_EQ(firstInt(s, "select max(k) from fall"), 8);
}

// Two cursors on one connection fetch alternately, one row at a time and
// ten per round trip, while a third statement updates the table between
// their fetches: the cursors see the rows as they were at their open.
TEST_F(OdbcWays, TwoInterleavedCursorsFetchAlternately) {
    connect("wcursor");
    SQLHSTMT a = statement(), b = statement(), w = statement();
    run(w, "create table twin (k int, t text)");
    for (int k = 1; k <= 30; ++k)
        run(w, "insert into twin values (" + std::to_string(k) + ", replicate('t', " + std::to_string(k * 100) +
                   "))");
    // b has a text column: one row per fetch from the client library, its
    // value read in pieces from the rows the command holds.
    ASSERT_EQ(SQLExecDirect(a, (SQLCHAR*)"select k from twin order by k", SQL_NTS), SQL_SUCCESS) << diag(a);
    ASSERT_EQ(SQLExecDirect(b, (SQLCHAR*)"select k, t from twin order by k desc", SQL_NTS), SQL_SUCCESS) << diag(b);
    SQLINTEGER va = 0, vb = 0;
    SQLLEN la = 0, lb = 0;
    SQLBindCol(a, 1, SQL_C_LONG, &va, 0, &la);
    SQLBindCol(b, 1, SQL_C_LONG, &vb, 0, &lb);
    for (int i = 1; i <= 30; ++i) {
        ASSERT_EQ(SQLFetch(a), SQL_SUCCESS) << i << diag(a);
        ASSERT_EQ(SQLFetch(b), SQL_SUCCESS) << i << diag(b);
        EXPECT_EQ(va, i);
        EXPECT_EQ(vb, 31 - i);
        std::string text;
        char piece[1000];
        SQLLEN got = 0;
        SQLRETURN rc;
        while ((rc = SQLGetData(b, 2, SQL_C_CHAR, piece, sizeof piece, &got)) == SQL_SUCCESS_WITH_INFO)
            text.append(piece, sizeof piece - 1);
        ASSERT_EQ(rc, SQL_SUCCESS) << diag(b);
        text.append(piece, static_cast<size_t>(got));
        EXPECT_EQ(text, std::string(static_cast<size_t>(vb) * 100, 't'));
        if (i == 5)
            run(w, "delete from twin where k > 10 and k < 25");
    }
    EXPECT_EQ(SQLFetch(a), SQL_NO_DATA);
    EXPECT_EQ(SQLFetch(b), SQL_NO_DATA);
    EXPECT_EQ(firstInt(w, "select count(*) from twin"), 16);
}

// SelectMethod 1: rows stay on the wire until read, so a second statement
// that runs meanwhile gets a connection of its own from the pool (another
// server session), and the next one reuses it. With autocommit off the
// statements share the transaction's connection and it is refused with 1220.
TEST_F(OdbcWays, SelectMethodOneGivesASecondActiveStatementASpareConnection) {
    connect("wdirect");
    SQLHSTMT first = statement(), second = statement();
    run(first, "create table direct (k int)");
    for (int k = 1; k <= 30; ++k)
        run(first, "insert into direct values (" + std::to_string(k) + ")");
    int mainSession = firstInt(first, "select @@spid");
    // Prepared on the main connection while it is free.
    SQLHSTMT prepared = statement();
    ASSERT_EQ(SQLPrepare(prepared, (SQLCHAR*)"select count(*) from direct where k > ?", SQL_NTS), SQL_SUCCESS)
        << diag(prepared);
    SQLINTEGER low = 20;
    SQLLEN lowLength = 0;
    SQLBindParameter(prepared, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &low, 0, &lowLength);
    ASSERT_EQ(SQLExecDirect(first, (SQLCHAR*)"select k from direct order by k", SQL_NTS), SQL_SUCCESS) << diag(first);
    SQLINTEGER k = 0;
    SQLLEN kLength = 0;
    SQLBindCol(first, 1, SQL_C_LONG, &k, 0, &kLength);
    ASSERT_EQ(SQLFetch(first), SQL_SUCCESS);
    int spareSession = firstInt(second, "select @@spid");
    EXPECT_GT(spareSession, 0) << diag(second);
    EXPECT_NE(spareSession, mainSession);
    // Given back at its close, the spare serves the next statement too.
    EXPECT_EQ(firstInt(second, "select @@spid"), spareSession);
    // The prepared statement moves to a spare session, and is prepared
    // again there, at each execution while the main one is busy.
    for (low = 20; low <= 22; ++low) {
        ASSERT_EQ(SQLExecute(prepared), SQL_SUCCESS) << diag(prepared);
        EXPECT_EQ(column1(prepared), (std::vector<int>{30 - low}));
        SQLFreeStmt(prepared, SQL_CLOSE);
    }
    std::vector<int> rest = column1(first);
    ASSERT_EQ(rest.size(), 29u);
    EXPECT_EQ(rest.back(), 30);
    SQLFreeStmt(first, SQL_CLOSE);


    // Autocommit off: the statements share the transaction's connection.
    ASSERT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
              SQL_SUCCESS);
    ASSERT_EQ(SQLExecDirect(first, (SQLCHAR*)"select k from direct", SQL_NTS), SQL_SUCCESS) << diag(first);
    ASSERT_EQ(SQLFetch(first), SQL_SUCCESS);
    EXPECT_EQ(SQLExecDirect(second, (SQLCHAR*)"select 1", SQL_NTS), SQL_ERROR);
    EXPECT_EQ(stateOf(second), "HY000");
    EXPECT_NE(diag(second).find("more than one active statement"), std::string::npos) << diag(second);
    SQLFreeStmt(first, SQL_CLOSE);
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT), SQL_SUCCESS);
    ASSERT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0),
              SQL_SUCCESS);

    // The pooled spare follows the main session into another database.
    run(first, "create database sparedb");
    char name[] = "sparedb";
    ASSERT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_CURRENT_CATALOG, name, SQL_NTS), SQL_SUCCESS);
    run(first, "create table here (k int)");
    run(first, "insert into here values (77) insert into here values (78)");
    ASSERT_EQ(SQLExecDirect(first, (SQLCHAR*)"select k from here order by k", SQL_NTS), SQL_SUCCESS) << diag(first);
    ASSERT_EQ(SQLFetch(first), SQL_SUCCESS);
    EXPECT_EQ(firstInt(second, "select @@spid"), spareSession);
    EXPECT_EQ(firstInt(second, "select min(k) from here"), 77);
    SQLFreeStmt(first, SQL_CLOSE);
}

// kestriond killed under a connection with several statements: a cursor
// with rows left, a prepared statement, a statement on a spare link (in
// SelectMethod 1). Each call after that fails with 08S01, and freeing the
// statements and the connection is clean.
TEST_F(OdbcWays, ADeadServerUnderSeveralStatementsLeavesThemCleanToFree) {
    for (const char* dsn : {"wdeadcursor", "wdeaddirect"}) {
        SCOPED_TRACE(dsn);
        KestriondProcess own;
        ASSERT_TRUE(own.start(kes::test::testPlace().data + std::string("-dead-") + dsn));
        writeAddressFile({{"KESTRION", "npsock32,127.0.0.1," + std::to_string(server->port())},
                          {"DEADSERVER", "npsock32,127.0.0.1," + std::to_string(own.port())}});
        odbcPlace().writeSystemIni(odbcPlace().systemIni() + "[" + dsn +
                                   "]\nDriver=Kestrion\nServerName=DEADSERVER\nLogonID=sa\nArraySize=5\n" +
                                   (std::string(dsn) == "wdeaddirect" ? "SelectMethod=1\n" : ""));
        connect(dsn);
        SQLHSTMT reader = statement(), prepared = statement(), other = statement();
        run(reader, "create table doomed (k int)");
        for (int k = 1; k <= 20; ++k)
            run(reader, "insert into doomed values (" + std::to_string(k) + ")");
        ASSERT_EQ(SQLPrepare(prepared, (SQLCHAR*)"insert into doomed values (?)", SQL_NTS), SQL_SUCCESS);
        SQLINTEGER v = 99;
        SQLLEN vLength = 0;
        SQLBindParameter(prepared, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &v, 0, &vLength);
        const bool direct = std::string(dsn) == "wdeaddirect";
        ASSERT_EQ(SQLExecDirect(reader, (SQLCHAR*)"select k from doomed", SQL_NTS), SQL_SUCCESS) << diag(reader);
        ASSERT_EQ(SQLFetch(reader), SQL_SUCCESS);
        // In SelectMethod 1 this one runs on a spare link.
        ASSERT_EQ(SQLExecDirect(other, (SQLCHAR*)"select k from doomed", SQL_NTS), SQL_SUCCESS) << diag(other);
        ASSERT_EQ(SQLFetch(other), SQL_SUCCESS);
        own.kill();
        // A cursor's next round trip fails; rows on the wire (SelectMethod
        // 1) may all have arrived before the end.
        for (SQLHSTMT s : {reader, other}) {
            SQLRETURN rc = SQL_SUCCESS;
            for (int i = 0; i < 25 && rc == SQL_SUCCESS; ++i)
                rc = SQLFetch(s);
            if (direct) {
                EXPECT_TRUE(rc == SQL_NO_DATA || rc == SQL_ERROR) << rc;
            } else {
                EXPECT_EQ(rc, SQL_ERROR);
                EXPECT_NE(stateOf(s).find("08S01"), std::string::npos) << diag(s);
            }
            SQLFreeStmt(s, SQL_CLOSE);
        }
        EXPECT_EQ(SQLExecute(prepared), SQL_ERROR);
        EXPECT_NE(stateOf(prepared).find("08S01"), std::string::npos) << diag(prepared);
        EXPECT_EQ(SQLExecDirect(other, (SQLCHAR*)"select 1", SQL_NTS), SQL_ERROR);
        EXPECT_NE(stateOf(other).find("08S01"), std::string::npos) << diag(other);
        SQLUINTEGER dead = 0;
        EXPECT_EQ(SQLGetConnectAttr(dbc, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr), SQL_SUCCESS);
        EXPECT_EQ(dead, static_cast<SQLUINTEGER>(SQL_CD_TRUE));
        for (SQLHSTMT s : statements)
            EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, s), SQL_SUCCESS);
        statements.clear();
        EXPECT_TRUE(SQL_SUCCEEDED(SQLDisconnect(dbc)));
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
        dbc = nullptr;
        env = nullptr;
    }
}

} // namespace
