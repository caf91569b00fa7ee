// Manual-commit transactions through unixODBC against kestriond: what a
// rollback undoes and a commit keeps, as a second connection sees it, under
// read committed and serializable; the isolation level reaching the server
// whenever it is set; cursors closed by a commit; and a connection whose
// server died mid-transaction closing cleanly.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <string>

#include "driver/tests/odbcdiag.h"
#include "driver/tests/odbcplace.h"
#include "server/tests/serverfixture.h"

using namespace kes::odbctest;
using kes::test::KestriondProcess;

namespace {

std::string address(int port) {
    return "npsock32,127.0.0.1," + std::to_string(port);
}

SQLPOINTER number(SQLULEN value) {
    return reinterpret_cast<SQLPOINTER>(value);
}

// One application connection with one statement.
struct Link {
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLHSTMT stmt = SQL_NULL_HSTMT;

    std::string diag() const { return texts(diagnostics(&SQLGetDiagRec, SQL_HANDLE_STMT, stmt)); }
    std::string dbcDiag() const { return texts(diagnostics(&SQLGetDiagRec, SQL_HANDLE_DBC, dbc)); }
    std::string dbcStates() const { return states(diagnostics(&SQLGetDiagRec, SQL_HANDLE_DBC, dbc)); }

    void run(const std::string& sql) {
        SQLRETURN rc = SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS);
        EXPECT_TRUE(SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) << sql << ": " << diag();
        SQLFreeStmt(stmt, SQL_CLOSE);
    }
    // The first column of the first row, as text.
    std::string value(const std::string& sql) {
        std::string out = "(none)";
        if (!SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS)))
            return "(error) " + diag();
        if (SQLFetch(stmt) == SQL_SUCCESS) {
            char buffer[128] = {};
            SQLLEN length = 0;
            SQLGetData(stmt, 1, SQL_C_CHAR, buffer, sizeof buffer, &length);
            out = length == SQL_NULL_DATA ? "NULL" : buffer;
        }
        SQLFreeStmt(stmt, SQL_CLOSE);
        return out;
    }
};

class Transactions : public ::testing::Test {
  protected:
    static KestriondProcess* server;
    static int port;

    static void SetUpTestSuite() {
        OdbcPlace& place = odbcPlace();
        place.writeDriver(0);
        place.writeSystemIni("[kest]\nDriver=Kestrion\nServerName=KESTRION\nLogonID=sa\n"
                             "[kestdirect]\nDriver=Kestrion\nServerName=KESTRION\nLogonID=sa\nSelectMethod=1\n"
                             "[kestvictim]\nDriver=Kestrion\nServerName=VICTIM\nLogonID=sa\n");
        server = new KestriondProcess;
        ASSERT_TRUE(server->start(kes::test::testPlace().data));
        port = server->port();
    }
    static void TearDownTestSuite() { delete server; }

    void SetUp() override {
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)));
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, number(SQL_OV_ODBC3), 0);
    }
    void TearDown() override {
        for (Link* l : {&a, &b}) {
            if (l->stmt)
                SQLFreeHandle(SQL_HANDLE_STMT, l->stmt);
            if (l->dbc) {
                SQLDisconnect(l->dbc);
                SQLFreeHandle(SQL_HANDLE_DBC, l->dbc);
            }
        }
        SQLFreeHandle(SQL_HANDLE_ENV, env);
    }

    // Allocates the connection; `before` sets its attributes before it connects.
    template <typename Before>
    void open(Link& l, const char* dsn, Before before) {
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &l.dbc)));
        before(l.dbc);
        std::string in = std::string("DSN=") + dsn + ";PWD=" + kes::test::kAdminPassword;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLDriverConnect(l.dbc, nullptr, (SQLCHAR*)in.c_str(), SQL_NTS, nullptr, 0,
                                                   nullptr, SQL_DRIVER_NOPROMPT)))
            << l.dbcDiag();
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, l.dbc, &l.stmt)));
    }
    void open(Link& l, const char* dsn = "kest") {
        open(l, dsn, [](SQLHDBC) {});
    }

    SQLHENV env = SQL_NULL_HENV;
    Link a, b;
};

KestriondProcess* Transactions::server = nullptr;
int Transactions::port = 0;

// Under each level: the level reaches the server (also when set before
// autocommit goes off, or before the connection is made, which the Driver
// Manager replays afterwards as AUTOCOMMIT then TXN_ISOLATION); the first
// statement opens a transaction; ROLLBACK undoes, COMMIT keeps.
TEST_F(Transactions, RollbackUndoesAndCommitKeepsUnderEachIsolation) {
    struct Case {
        SQLULEN isolation;
        const char* serverLevel;
        enum { AfterAutocommitOff, BeforeAutocommitOff, BeforeConnect } when;
    } cases[] = {
        {SQL_TXN_READ_COMMITTED, "1", Case::AfterAutocommitOff},
        {SQL_TXN_SERIALIZABLE, "3", Case::AfterAutocommitOff},
        {SQL_TXN_SERIALIZABLE, "3", Case::BeforeAutocommitOff},
        {SQL_TXN_SERIALIZABLE, "3", Case::BeforeConnect},
        {SQL_TXN_READ_UNCOMMITTED, "0", Case::BeforeConnect},
    };
    open(b);
    b.run("create table kept (k int, level int)");
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.isolation) + " when " + std::to_string(c.when));
        auto setIsolation = [&](SQLHDBC h) {
            ASSERT_EQ(SQLSetConnectAttr(h, SQL_ATTR_TXN_ISOLATION, number(c.isolation), 0), SQL_SUCCESS);
        };
        auto autocommitOff = [&](SQLHDBC h) {
            ASSERT_EQ(SQLSetConnectAttr(h, SQL_ATTR_AUTOCOMMIT, number(SQL_AUTOCOMMIT_OFF), 0), SQL_SUCCESS);
        };
        if (c.when == Case::BeforeConnect) {
            open(a, "kest", [&](SQLHDBC h) { autocommitOff(h), setIsolation(h); });
        } else {
            open(a);
            if (c.when == Case::BeforeAutocommitOff)
                setIsolation(a.dbc);
            autocommitOff(a.dbc);
            if (c.when == Case::AfterAutocommitOff)
                setIsolation(a.dbc);
        }
        EXPECT_EQ(a.value("select @@isolation"), c.serverLevel);
        EXPECT_EQ(a.value("select @@trancount"), "1"); // BEGIN TRANSACTION went before it

        std::string row = "insert into kept values (" + std::to_string(++k) + ", " + c.serverLevel + ")";
        a.run(row);
        EXPECT_EQ(a.value("select count(*) from kept where k = " + std::to_string(k)), "1");
        ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, a.dbc, SQL_ROLLBACK), SQL_SUCCESS) << a.dbcDiag();
        EXPECT_EQ(b.value("select count(*) from kept where k = " + std::to_string(k)), "0");
        EXPECT_EQ(a.value("select count(*) from kept where k = " + std::to_string(k)), "0");

        a.run(row);
        ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, a.dbc, SQL_COMMIT), SQL_SUCCESS) << a.dbcDiag();
        EXPECT_EQ(b.value("select count(*) from kept where k = " + std::to_string(k)), "1");
        // Nothing is open now: a second end sends nothing and succeeds.
        EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, a.dbc, SQL_COMMIT), SQL_SUCCESS) << a.dbcDiag();

        // Inside a transaction the level cannot change.
        a.run("select 1");
        EXPECT_EQ(SQLSetConnectAttr(a.dbc, SQL_ATTR_TXN_ISOLATION, number(SQL_TXN_READ_COMMITTED), 0), SQL_ERROR);
        EXPECT_EQ(a.dbcStates(), "HY011");
        EXPECT_EQ(SQLEndTran(SQL_HANDLE_ENV, env, SQL_COMMIT), SQL_SUCCESS);
        EXPECT_EQ(SQLDisconnect(a.dbc), SQL_SUCCESS) << a.dbcDiag();
        SQLFreeHandle(SQL_HANDLE_DBC, a.dbc);
        a = Link{};
    }
}

// Autocommit on again runs at read committed, and commits what was open.
TEST_F(Transactions, AutocommitOnCommitsTheOpenTransactionAndRunsAtReadCommitted) {
    open(a);
    open(b);
    a.run("create table switched (k int)");
    ASSERT_EQ(SQLSetConnectAttr(a.dbc, SQL_ATTR_AUTOCOMMIT, number(SQL_AUTOCOMMIT_OFF), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetConnectAttr(a.dbc, SQL_ATTR_TXN_ISOLATION, number(SQL_TXN_SERIALIZABLE), 0), SQL_SUCCESS);
    a.run("insert into switched values (1)");
    EXPECT_EQ(SQLSetConnectAttr(a.dbc, SQL_ATTR_AUTOCOMMIT, number(SQL_AUTOCOMMIT_ON), 0), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(b.value("select count(*) from switched"), "1");
    EXPECT_EQ(a.value("select @@isolation"), "1");
    EXPECT_EQ(a.value("select @@trancount"), "0");
    // The application's level stays what it asked for.
    SQLUINTEGER level = 0;
    EXPECT_EQ(SQLGetConnectAttr(a.dbc, SQL_ATTR_TXN_ISOLATION, &level, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(level, SQLUINTEGER{SQL_TXN_SERIALIZABLE});
    // The limit of the transaction's own waits is kept as set.
    SQLUINTEGER limit = 99;
    ASSERT_EQ(SQLSetConnectAttr(a.dbc, SQL_ATTR_CONNECTION_TIMEOUT, number(7), 0), SQL_SUCCESS);
    EXPECT_EQ(SQLGetConnectAttr(a.dbc, SQL_ATTR_CONNECTION_TIMEOUT, &limit, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(limit, 7u);
    ASSERT_EQ(SQLSetConnectAttr(a.dbc, SQL_ATTR_AUTOCOMMIT, number(SQL_AUTOCOMMIT_OFF), 0), SQL_SUCCESS);
    a.run("insert into switched values (2)");
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, a.dbc, SQL_COMMIT), SQL_SUCCESS) << a.dbcDiag();
    EXPECT_EQ(b.value("select count(*) from switched"), "2");
}

// With SelectMethod 1 a commit closes cursors (SQL_CB_CLOSE): the result
// is gone and the statement runs again at once.
TEST_F(Transactions, ACommitClosesTheCursorsOfDirectSelects) {
    open(a, "kestdirect");
    a.run("create table closed (k int)");
    a.run("insert into closed values (1) insert into closed values (2)");
    SQLUSMALLINT behaviour = 0;
    ASSERT_EQ(SQLGetInfo(a.dbc, SQL_CURSOR_COMMIT_BEHAVIOR, &behaviour, sizeof behaviour, nullptr), SQL_SUCCESS);
    ASSERT_EQ(behaviour, SQL_CB_CLOSE);
    ASSERT_EQ(SQLSetConnectAttr(a.dbc, SQL_ATTR_AUTOCOMMIT, number(SQL_AUTOCOMMIT_OFF), 0), SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(a.stmt, (SQLCHAR*)"select k from closed order by k", SQL_NTS)))
        << a.diag();
    ASSERT_EQ(SQLFetch(a.stmt), SQL_SUCCESS);
    ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, a.dbc, SQL_COMMIT), SQL_SUCCESS) << a.dbcDiag();
    EXPECT_EQ(SQLFetch(a.stmt), SQL_ERROR);
    EXPECT_EQ(states(diagnostics(&SQLGetDiagRec, SQL_HANDLE_STMT, a.stmt)), "HY010");
    // Closed in the driver too: it runs the next statement, no 24000.
    EXPECT_EQ(a.value("select count(*) from closed"), "2");
}

// With SelectMethod 0 cursors survive a commit (SQL_CB_PRESERVE), but a
// result still being read as a plain command holds the link: the commit
// throws its rows away, and the next fetch says so instead of finding no
// more rows; closing the cursor makes the statement usable again.
TEST_F(Transactions, ACommitClosesAResultThatHoldsTheLink) {
    open(a);
    a.run("create table held (k int)");
    a.run("insert into held values (1) insert into held values (2)");
    ASSERT_EQ(SQLSetConnectAttr(a.dbc, SQL_ATTR_AUTOCOMMIT, number(SQL_AUTOCOMMIT_OFF), 0), SQL_SUCCESS);
    // A batch of two SELECTs cannot be a cursor: it runs as a plain command.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(a.stmt, (SQLCHAR*)"select k from held order by k select 3", SQL_NTS)))
        << a.diag();
    ASSERT_EQ(SQLFetch(a.stmt), SQL_SUCCESS);
    ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, a.dbc, SQL_COMMIT), SQL_SUCCESS) << a.dbcDiag();
    EXPECT_EQ(SQLFetch(a.stmt), SQL_ERROR);
    std::vector<Diag> d = diagnostics(&SQLGetDiagRec, SQL_HANDLE_STMT, a.stmt);
    ASSERT_EQ(states(d), "24000");
    EXPECT_NE(d[0].text.find("discarded the rest of this result"), std::string::npos) << d[0].text;
    EXPECT_EQ(SQLCloseCursor(a.stmt), SQL_SUCCESS) << a.diag();
    EXPECT_EQ(a.value("select count(*) from held"), "2");
}

// pyodbc closes a connection with rollback, disconnect, free: after the
// server died mid-transaction the rollback fails with 08S01, and the
// disconnect and free succeed.
TEST_F(Transactions, AServerKilledMidTransactionLeavesACleanClose) {
    KestriondProcess victim;
    ASSERT_TRUE(victim.start(kes::test::testPlace().root + "/victim"));
    writeAddressFile({{"KESTRION", address(port)}, {"VICTIM", address(victim.port())}});
    open(a, "kestvictim");
    ASSERT_EQ(SQLSetConnectAttr(a.dbc, SQL_ATTR_AUTOCOMMIT, number(SQL_AUTOCOMMIT_OFF), 0), SQL_SUCCESS);
    a.run("create table doomed (k int)");
    a.run("insert into doomed values (1)");
    victim.kill();
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, a.dbc, SQL_ROLLBACK), SQL_ERROR);
    EXPECT_NE(a.dbcStates().find("08S01"), std::string::npos) << a.dbcDiag();
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, a.stmt), SQL_SUCCESS);
    a.stmt = SQL_NULL_HSTMT;
    EXPECT_EQ(SQLDisconnect(a.dbc), SQL_SUCCESS) << a.dbcDiag();
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, a.dbc), SQL_SUCCESS);
    a.dbc = SQL_NULL_HDBC;

    // What was never committed is not there when the server comes back.
    ASSERT_TRUE(victim.start(kes::test::testPlace().root + "/victim"));
    writeAddressFile({{"KESTRION", address(port)}, {"VICTIM", address(victim.port())}});
    open(a, "kestvictim");
    EXPECT_EQ(a.value("select count(*) from doomed").rfind("(error) 42S02", 0), 0u);
    writeAddressFile({{"KESTRION", address(port)}});
}

} // namespace
