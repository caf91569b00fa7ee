// Positioned operations through unixODBC against kestriond: UPDATE and
// DELETE ... WHERE CURRENT OF a named cursor whose rows are still pending,
// rewritten by the driver into a search on the cursor's key columns (keys of
// several types, a NULL key, a join), the errors of a cursor that cannot
// serve, and rows added with SQLBulkOperations and SQLSetPos(SQL_ADD),
// with the errors of what a forward-only cursor cannot do.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "driver/tests/odbcdiag.h"
#include "driver/tests/odbcplace.h"
#include "server/tests/serverfixture.h"

using namespace kes::odbctest;
using kes::test::KestriondProcess;

namespace {

class OdbcPositioned : public ::testing::Test {
  protected:
    static KestriondProcess* server;

    static void SetUpTestSuite() {
        OdbcPlace& place = odbcPlace();
        place.writeDriver(0);
        place.writeSystemIni("[kpos]\nDriver=Kestrion\nServerName=KESTRION\nLogonID=sa\n");
        server = new KestriondProcess;
        ASSERT_TRUE(server->start(kes::test::testPlace().data));
    }
    static void TearDownTestSuite() { delete server; }

    void SetUp() override {
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)));
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc)));
        std::string in = std::string("DSN=kpos;PWD=") + kes::test::kAdminPassword;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, (SQLCHAR*)in.c_str(), SQL_NTS, nullptr, 0, nullptr,
                                                   SQL_DRIVER_NOPROMPT)))
            << texts(diagnostics(&SQLGetDiagRec, SQL_HANDLE_DBC, dbc));
    }
    void TearDown() override {
        for (SQLHSTMT s : statements)
            SQLFreeHandle(SQL_HANDLE_STMT, s);
        SQLDisconnect(dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
    }

    SQLHSTMT statement() {
        SQLHSTMT s = nullptr;
        EXPECT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s)));
        statements.push_back(s);
        return s;
    }
    static std::string diag(SQLHSTMT s) { return texts(diagnostics(&SQLGetDiagRec, SQL_HANDLE_STMT, s)); }
    static std::string stateOf(SQLHSTMT s) { return states(diagnostics(&SQLGetDiagRec, SQL_HANDLE_STMT, s)); }
    void run(const std::string& sql) {
        SQLHSTMT s = statement();
        SQLRETURN rc = SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS);
        ASSERT_TRUE(rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO || rc == SQL_NO_DATA) << sql << ": " << diag(s);
        SQLFreeStmt(s, SQL_CLOSE);
    }
    // Every row of a query, its columns as text joined by '|' (NULL: "-").
    std::vector<std::string> rows(const std::string& sql) {
        SQLHSTMT s = statement();
        std::vector<std::string> out;
        EXPECT_EQ(SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS), SQL_SUCCESS) << sql << ": " << diag(s);
        SQLSMALLINT columns = 0;
        SQLNumResultCols(s, &columns);
        while (SQLFetch(s) == SQL_SUCCESS) {
            std::string row;
            for (SQLUSMALLINT c = 1; c <= columns; ++c) {
                char value[128] = {};
                SQLLEN ind = 0;
                EXPECT_TRUE(SQL_SUCCEEDED(SQLGetData(s, c, SQL_C_CHAR, value, sizeof value, &ind))) << diag(s);
                row += (c > 1 ? "|" : "") + (ind == SQL_NULL_DATA ? std::string("-") : std::string(value));
            }
            out.push_back(row);
        }
        SQLFreeStmt(s, SQL_CLOSE);
        return out;
    }
    // A named cursor on `select`, fetched one row at a time `fetches` times.
    SQLHSTMT openCursor(const std::string& name, const std::string& select, int fetches) {
        SQLHSTMT s = statement();
        EXPECT_EQ(SQLSetCursorName(s, (SQLCHAR*)name.c_str(), SQL_NTS), SQL_SUCCESS) << diag(s);
        EXPECT_EQ(SQLExecDirect(s, (SQLCHAR*)select.c_str(), SQL_NTS), SQL_SUCCESS) << select << ": " << diag(s);
        for (int i = 0; i < fetches; ++i)
            EXPECT_EQ(SQLFetch(s), SQL_SUCCESS) << diag(s);
        return s;
    }

    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    std::vector<SQLHSTMT> statements;
};

KestriondProcess* OdbcPositioned::server = nullptr;

// On the third row of the cursor, UPDATE and then DELETE WHERE CURRENT OF
// change exactly that row, whatever the type of the key: the second SELECT
// sees the one row changed, then the one row gone.
TEST_F(OdbcPositioned, UpdateAndDeleteWhereCurrentOfActOnTheCursorsRowOnly) {
    struct Case {
        const char* type;
        std::vector<std::string> keys; // as SQL literals, in insert order
        std::string third;             // the third key as the SELECT shows it
    };
    const Case cases[] = {
        {"int", {"1", "2", "3", "4"}, "3"},
        {"varchar(20)", {"'a'", "'b'", "'o''k'", "'z'"}, "o'k"},
        {"datetime", {"'2024-01-01 10:00:00'", "'2024-01-02 10:00:00'", "'2024-01-03 10:30:15'",
                      "'2024-01-04 10:00:00'"}, ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        std::string table = "pk" + std::to_string(n++);
        run("create table " + table + " (k " + c.type + " null, a int)");
        for (size_t i = 0; i < c.keys.size(); ++i)
            run("insert into " + table + " values (" + c.keys[i] + ", " + std::to_string(i + 1) + ")");
        SQLHSTMT cursor = openCursor("c_" + table, "SELECT k, a FROM " + table + " FOR UPDATE", 3);
        char third[64] = {};
        SQLLEN ind = 0;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(cursor, 1, SQL_C_CHAR, third, sizeof third, &ind))) << diag(cursor);
        if (!c.third.empty()) {
            EXPECT_EQ(std::string(third), c.third);
        }

        SQLHSTMT positioned = statement();
        std::string update = "UPDATE " + table + " SET a = 100 WHERE CURRENT OF c_" + table;
        ASSERT_EQ(SQLExecDirect(positioned, (SQLCHAR*)update.c_str(), SQL_NTS), SQL_SUCCESS) << diag(positioned);
        SQLLEN count = -2;
        SQLRowCount(positioned, &count);
        EXPECT_EQ(count, 1);
        EXPECT_EQ(rows("select k from " + table + " where a = 100"), std::vector<std::string>{third});

        // The cursor goes on; DELETE takes its fourth row.
        ASSERT_EQ(SQLFetch(cursor), SQL_SUCCESS) << diag(cursor);
        std::string del = "DELETE FROM " + table + " WHERE CURRENT OF c_" + table;
        ASSERT_EQ(SQLExecDirect(positioned, (SQLCHAR*)del.c_str(), SQL_NTS), SQL_SUCCESS) << diag(positioned);
        EXPECT_EQ(rows("select a from " + table + " order by a"), (std::vector<std::string>{"1", "2", "100"}));
        SQLFreeStmt(cursor, SQL_CLOSE);
    }
}

// A prepared positioned UPDATE run on a row whose key is NULL tests it with
// IS NULL; run again on the next row, whose key has a value, it compares it:
// each execution changes its own row.
TEST_F(OdbcPositioned, ANullKeyIsTestedWithIsNullAndTheNextValueComparedAgain) {
    run("create table pnull (k int null, a int)");
    run("insert into pnull values (1, 1)");
    run("insert into pnull values (null, 2)");
    run("insert into pnull values (3, 3)");
    SQLHSTMT cursor = openCursor("cnull", "SELECT k, a FROM pnull FOR UPDATE", 2);
    SQLHSTMT positioned = statement();
    ASSERT_EQ(SQLPrepare(positioned, (SQLCHAR*)"UPDATE pnull SET a = a + 10 WHERE CURRENT OF cnull", SQL_NTS),
              SQL_SUCCESS)
        << diag(positioned);
    ASSERT_EQ(SQLExecute(positioned), SQL_SUCCESS) << diag(positioned);
    ASSERT_EQ(SQLFetch(cursor), SQL_SUCCESS) << diag(cursor);
    ASSERT_EQ(SQLExecute(positioned), SQL_SUCCESS) << diag(positioned);
    EXPECT_EQ(rows("select k, a from pnull order by a"), (std::vector<std::string>{"1|1", "-|12", "3|13"}));
}

// A cursor on a join: the key holds only the target table's columns, so the
// UPDATE of one table through it changes one row. A cursor that cannot
// serve is 34000 with the reason.
TEST_F(OdbcPositioned, AJoinUsesTheTargetTablesKeysAndAnUnfitCursorIs34000) {
    run("create table pj1 (k int, a varchar(10))");
    run("create table pj2 (k int, b varchar(10))");
    for (int i = 1; i <= 3; ++i) {
        run("insert into pj1 values (" + std::to_string(i) + ", 'x')");
        run("insert into pj2 values (" + std::to_string(i) + ", 'y" + std::to_string(i) + "')");
    }
    SQLHSTMT cursor =
        openCursor("cjoin", "SELECT pj1.k, pj1.a, pj2.b FROM pj1 JOIN pj2 ON pj1.k = pj2.k FOR UPDATE", 2);
    SQLHSTMT positioned = statement();
    const char* update = "UPDATE pj1 SET a = 'changed' WHERE CURRENT OF cjoin";
    ASSERT_EQ(SQLExecDirect(positioned, (SQLCHAR*)update, SQL_NTS), SQL_SUCCESS) << diag(positioned);
    EXPECT_EQ(rows("select k from pj1 where a = 'changed'"), std::vector<std::string>{"2"});
    SQLFreeStmt(cursor, SQL_CLOSE);

    openCursor("plain", "SELECT k, a FROM pj1", 1);
    openCursor("nokeys", "SELECT k + 1, 'x' FROM pj1 FOR UPDATE", 1);
    struct Case {
        const char* sql;
        const char* message;
    };
    const Case cases[] = {
        {"UPDATE pj1 SET a = 'n' WHERE CURRENT OF nosuch", "Unable to locate SELECT statement"},
        {"UPDATE pj1 SET a = 'n' WHERE CURRENT OF plain", "is not a SELECT FOR UPDATE"},
        {"DELETE FROM pj1 WHERE CURRENT OF nokeys", "does not contain any columns useable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(SQLExecDirect(positioned, (SQLCHAR*)c.sql, SQL_NTS), SQL_ERROR);
        EXPECT_EQ(stateOf(positioned), "34000");
        EXPECT_NE(diag(positioned).find(c.message), std::string::npos) << diag(positioned);
    }
    EXPECT_EQ(rows("select count(*) from pj1 where a = 'n'"), std::vector<std::string>{"0"});
}

// SQLBulkOperations(SQL_ADD) inserts every row of a bound 3-row rowset, the
// row statuses say SQL_ROW_ADDED and a SELECT reads them back;
// SQLSetPos(SQL_ADD) adds one row; a cursor on two tables cannot add.
TEST_F(OdbcPositioned, BulkAddInsertsTheBoundRowsetAndSetPosAddsOneRow) {
    run("create table padd (k int, a varchar(10) null)");
    run("insert into padd values (1, 'one')");
    SQLHSTMT s = statement();
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(s, SQL_ATTR_CONCURRENCY, (SQLPOINTER)SQL_CONCUR_VALUES, 0))) << diag(s);
    ASSERT_EQ(SQLSetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)3, 0), SQL_SUCCESS);
    SQLUSMALLINT status[3] = {99, 99, 99};
    ASSERT_EQ(SQLSetStmtAttr(s, SQL_ATTR_ROW_STATUS_PTR, status, 0), SQL_SUCCESS);
    SQLINTEGER keys[3] = {0};
    char names[3][10] = {};
    SQLLEN keyInd[3] = {}, nameInd[3] = {};
    ASSERT_EQ(SQLExecDirect(s, (SQLCHAR*)"SELECT k, a FROM padd", SQL_NTS), SQL_SUCCESS) << diag(s);
    ASSERT_EQ(SQLBindCol(s, 1, SQL_C_LONG, keys, 0, keyInd), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(s, 2, SQL_C_CHAR, names, sizeof names[0], nameInd), SQL_SUCCESS);
    const char* added[3] = {"two", "it's", ""};
    for (int i = 0; i < 3; ++i) {
        keys[i] = i + 2;
        keyInd[i] = 0;
        std::strcpy(names[i], added[i]);
        nameInd[i] = i == 2 ? SQL_NULL_DATA : SQL_NTS;
    }
    ASSERT_EQ(SQLBulkOperations(s, SQL_ADD), SQL_SUCCESS) << diag(s);
    EXPECT_EQ(diag(s), "");
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(status[i], SQL_ROW_ADDED) << i;
    SQLLEN count = 0;
    ASSERT_EQ(SQLRowCount(s, &count), SQL_SUCCESS);
    EXPECT_EQ(count, 3);

    // SQLSetPos needs a rowset: the fetch fills the arrays, then row 2 of
    // them is changed and added.
    ASSERT_EQ(SQLFetch(s), SQL_SUCCESS) << diag(s);
    keys[1] = 9;
    std::strcpy(names[1], "nine");
    nameInd[1] = SQL_NTS;
    ASSERT_EQ(SQLSetPos(s, 2, SQL_ADD, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << diag(s);
    EXPECT_EQ(status[1], SQL_ROW_ADDED);
    EXPECT_EQ(rows("select k, a from padd order by k"),
              (std::vector<std::string>{"1|one", "2|two", "3|it's", "4|-", "9|nine"}));
    SQLFreeStmt(s, SQL_CLOSE);

    // A row the server refuses is SQL_ROW_ERROR with its message behind
    // 01S01; the others are added and the call succeeds with information.
    run("create table pstrict (k int, a varchar(10) not null)");
    ASSERT_EQ(SQLExecDirect(s, (SQLCHAR*)"SELECT k, a FROM pstrict", SQL_NTS), SQL_SUCCESS) << diag(s);
    for (int i = 0; i < 3; ++i) {
        keys[i] = 21 + i;
        keyInd[i] = 0;
        std::strcpy(names[i], "x");
        nameInd[i] = i == 1 ? SQL_NULL_DATA : SQL_NTS;
    }
    EXPECT_EQ(SQLBulkOperations(s, SQL_ADD), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(stateOf(s), "01S01,23000") << diag(s);
    SQLLEN rowOfError = 0;
    ASSERT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, s, 2, SQL_DIAG_ROW_NUMBER, &rowOfError, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(rowOfError, 2);
    EXPECT_EQ(status[0], SQL_ROW_ADDED);
    EXPECT_EQ(status[1], SQL_ROW_ERROR);
    EXPECT_EQ(status[2], SQL_ROW_ADDED) << diag(s);
    EXPECT_EQ(rows("select k from pstrict order by k"), (std::vector<std::string>{"21", "23"}));
    SQLFreeStmt(s, SQL_CLOSE);

    // A correlation name in the FROM list: the rows go to the table itself.
    ASSERT_EQ(SQLExecDirect(s, (SQLCHAR*)"SELECT p.k, p.a FROM pstrict p", SQL_NTS), SQL_SUCCESS) << diag(s);
    for (int i = 0; i < 3; ++i) {
        keys[i] = 31 + i;
        nameInd[i] = SQL_NTS;
    }
    EXPECT_EQ(SQLBulkOperations(s, SQL_ADD), SQL_SUCCESS) << diag(s);
    EXPECT_EQ(rows("select count(*) from pstrict where k > 30"), std::vector<std::string>{"3"});
    SQLFreeStmt(s, SQL_CLOSE);

    run("create table padd2 (k int, b int)");
    SQLHSTMT join = statement();
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(join, SQL_ATTR_CONCURRENCY, (SQLPOINTER)SQL_CONCUR_VALUES, 0)));
    ASSERT_EQ(SQLExecDirect(join, (SQLCHAR*)"SELECT padd.k FROM padd JOIN padd2 ON padd.k = padd2.k", SQL_NTS),
              SQL_SUCCESS)
        << diag(join);
    SQLINTEGER k = 5;
    SQLLEN kInd = 0;
    ASSERT_EQ(SQLBindCol(join, 1, SQL_C_LONG, &k, 0, &kInd), SQL_SUCCESS);
    EXPECT_EQ(SQLBulkOperations(join, SQL_ADD), SQL_ERROR);
    EXPECT_EQ(stateOf(join), "HYC00");
    EXPECT_NE(diag(join).find("contains multiple tables"), std::string::npos) << diag(join);
    EXPECT_EQ(rows("select count(*) from padd"), std::vector<std::string>{"5"});
}

// What a forward-only cursor cannot do: scroll (HY106), position or change
// rows (HY109), lock (HYC00), reach past the rowset (HY107), any bulk
// operation but adding (HYC00), and add on a read-only cursor (HY092).
TEST_F(OdbcPositioned, AForwardOnlyCursorRefusesWhatItCannotDo) {
    run("create table pfwd (k int, a int)");
    run("insert into pfwd values (1, 1)");
    run("insert into pfwd values (2, 2)");
    SQLHSTMT s = statement();
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(s, SQL_ATTR_CONCURRENCY, (SQLPOINTER)SQL_CONCUR_VALUES, 0)));
    ASSERT_EQ(SQLExecDirect(s, (SQLCHAR*)"SELECT k, a FROM pfwd", SQL_NTS), SQL_SUCCESS) << diag(s);
    SQLINTEGER k = 0, a = 0;
    SQLLEN kInd = 0, aInd = 0;
    SQLBindCol(s, 1, SQL_C_LONG, &k, 0, &kInd);
    SQLBindCol(s, 2, SQL_C_LONG, &a, 0, &aInd);
    ASSERT_EQ(SQLFetch(s), SQL_SUCCESS) << diag(s);
    struct Case {
        const char* what;
        std::function<SQLRETURN()> call;
        const char* state;
    };
    const std::vector<Case> cases = {
        {"scroll first", [&] { return SQLFetchScroll(s, SQL_FETCH_FIRST, 0); }, "HY106"},
        {"scroll absolute", [&] { return SQLFetchScroll(s, SQL_FETCH_ABSOLUTE, 1); }, "HY106"},
        {"position", [&] { return SQLSetPos(s, 1, SQL_POSITION, SQL_LOCK_NO_CHANGE); }, "HY109"},
        {"update", [&] { return SQLSetPos(s, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE); }, "HY109"},
        {"delete", [&] { return SQLSetPos(s, 1, SQL_DELETE, SQL_LOCK_NO_CHANGE); }, "HY109"},
        {"refresh", [&] { return SQLSetPos(s, 1, SQL_REFRESH, SQL_LOCK_NO_CHANGE); }, "HY109"},
        {"lock exclusive", [&] { return SQLSetPos(s, 1, SQL_ADD, SQL_LOCK_EXCLUSIVE); }, "HYC00"},
        {"add past the rowset", [&] { return SQLSetPos(s, 2, SQL_ADD, SQL_LOCK_NO_CHANGE); }, "HY107"},
        {"bulk update", [&] { return SQLBulkOperations(s, SQL_UPDATE_BY_BOOKMARK); }, "HYC00"},
        {"bulk delete", [&] { return SQLBulkOperations(s, SQL_DELETE_BY_BOOKMARK); }, "HYC00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), SQL_ERROR);
        EXPECT_EQ(stateOf(s), c.state) << diag(s);
    }
    SQLFreeStmt(s, SQL_CLOSE);

    SQLHSTMT readOnly = statement();
    ASSERT_EQ(SQLExecDirect(readOnly, (SQLCHAR*)"SELECT k FROM pfwd", SQL_NTS), SQL_SUCCESS);
    SQLBindCol(readOnly, 1, SQL_C_LONG, &k, 0, &kInd);
    EXPECT_EQ(SQLBulkOperations(readOnly, SQL_ADD), SQL_ERROR);
    EXPECT_EQ(stateOf(readOnly), "HY092");
    EXPECT_EQ(rows("select count(*) from pfwd"), std::vector<std::string>{"2"});
}

} // namespace
