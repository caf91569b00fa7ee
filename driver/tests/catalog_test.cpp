// The catalog functions through unixODBC's Driver Manager against kestriond
// with the catalog procedures installed by cpinstall: what an ODBC 2
// application sees of the date types, the privilege rows a grant of ALL
// gives, a catalog argument naming another database (and one trying to be
// more than a name), empty answers, the one-result rules (24000,
// SQLMoreResults), an asynchronous call, and the failure before the
// procedures are installed.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "driver/tests/odbcdiag.h"
#include "driver/tests/odbcplace.h"
#include "server/tests/serverfixture.h"

using namespace kes::odbctest;
using kes::test::KestriondProcess;

namespace {

using Rows = std::vector<std::vector<std::string>>;

// An environment, a connection and a statement, with the readings the
// tests make.
struct OdbcSession {
    // A null handle means not allocated. close() relies on this to release just what open() got
    // to.
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    SQLHSTMT stmt = nullptr;

    // The version is set before the connection handle is allocated, because the Driver Manager
    // needs to know it by then. A failed ASSERT returns from this method alone, so the caller runs
    // on, with stmt still null.
    void open(const std::string& in, intptr_t version) {
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)));
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(version), 0);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc)));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, (SQLCHAR*)in.c_str(), SQL_NTS, nullptr, 0, nullptr,
                                                   SQL_DRIVER_NOPROMPT)))
            << texts(diagnostics(&SQLGetDiagRec, SQL_HANDLE_DBC, dbc));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt)));
    }
    // Handles go in reverse order of their making: statement, then connection, then environment.
    // The connection is disconnected first, since a connected handle cannot be freed.
    void close() {
        if (stmt)
            SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        if (dbc) {
            SQLDisconnect(dbc);
            SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        }
        if (env)
            SQLFreeHandle(SQL_HANDLE_ENV, env);
        // Cleared so that a second call, such as the destructor's after an explicit close(), finds
        // nothing left to free.
        stmt = dbc = env = nullptr;
    }
    // The data source entry supplies the server, the login sa and the database catmain; the
    // password alone comes from here.
    void connect(intptr_t version = SQL_OV_ODBC3) {
        open(std::string("DSN=kescat;PWD=") + kes::test::kAdminPassword, version);
    }

    std::string diag() { return texts(diagnostics(&SQLGetDiagRec, SQL_HANDLE_STMT, stmt)); }
    // The qualified name is needed because this member hides the free function of the same name.
    std::string states() { return kes::odbctest::states(diagnostics(&SQLGetDiagRec, SQL_HANDLE_STMT, stmt)); }
    // SQL_NO_DATA also passes, as a statement that touches no rows may return it. Closing the
    // cursor leaves stmt ready for the next statement.
    void run(const std::string& sql) {
        SQLRETURN rc = SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS);
        ASSERT_TRUE(SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) << sql << ": " << diag();
        SQLFreeStmt(stmt, SQL_CLOSE);
    }
    // Every row of the open result as text ("NULL" for NULL), then closed.
    Rows rows() {
        Rows out;
        SQLSMALLINT columns = 0;
        EXPECT_EQ(SQLNumResultCols(stmt, &columns), SQL_SUCCESS) << diag();
        SQLRETURN rc;
        // Just plain SQL_SUCCESS continues the loop. A fetch that ends with a warning or an error
        // stops it and then fails the SQL_NO_DATA check below.
        while ((rc = SQLFetch(stmt)) == SQL_SUCCESS) {
            std::vector<std::string> row;
            for (SQLUSMALLINT c = 1; c <= columns; ++c) {
                char value[512] = {};
                SQLLEN length = 0;
                EXPECT_TRUE(SQL_SUCCEEDED(SQLGetData(stmt, c, SQL_C_CHAR, value, sizeof value, &length))) << diag();
                // The indicator has to be looked at first: for a NULL the buffer holds no value,
                // and it would otherwise read as an empty string.
                row.push_back(length == SQL_NULL_DATA ? "NULL" : value);
            }
            out.push_back(row);
        }
        EXPECT_EQ(rc, SQL_NO_DATA) << diag();
        SQLFreeStmt(stmt, SQL_CLOSE);
        return out;
    }
    // Column `column` of every row.
    std::vector<std::string> column(const Rows& all, size_t column) {
        // Columns count from 1, as in the ODBC calls, so column 6 is element 5. A row that is too
        // short makes at() throw.
        std::vector<std::string> out;
        for (const auto& row : all)
            out.push_back(row.at(column - 1));
        return out;
    }
    std::string firstValue(const std::string& sql) {
        EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS))) << diag();
        Rows r = rows();
        return r.empty() ? "<none>" : r[0][0];
    }
    // A null argument is passed on as a null pointer with length 0, meaning no restriction, which
    // differs from an empty string. Schema and table type are left open in this way every time.
    SQLRETURN tables(const char* catalog, const char* table) {
        return SQLTables(stmt, (SQLCHAR*)catalog, catalog ? SQL_NTS : 0, nullptr, 0, (SQLCHAR*)table,
                         table ? SQL_NTS : 0, nullptr, 0);
    }
    // Covers tests that leave early through a failed ASSERT, which would otherwise keep their
    // connection open.
    ~OdbcSession() { close(); }
};

// Each test gets its own session through the OdbcSession base, while the server and its databases
// are made once for the suite. The tables are shared, so a test that changed one would alter what
// the others see.
class OdbcCatalog : public ::testing::Test, public OdbcSession {
  protected:
    static KestriondProcess* server;
    // What a catalog call gave before the procedures were installed.
    static SQLRETURN callWithoutProcedures;
    // Both results are taken in the suite's setup, because by the time a test runs the procedures
    // are already installed.
    static std::string statesWithoutProcedures;

    static void SetUpTestSuite() {
        OdbcPlace& place = odbcPlace();
        place.writeDriver(0);
        place.writeSystemIni("[kescat]\nDriver=Kestrion\nServerName=KESTRION\nLogonID=sa\nDatabase=catmain\n");
        server = new KestriondProcess;
        ASSERT_TRUE(server->start(kes::test::testPlace().data));
        // Connects by driver and server name, not through kescat: that entry names the database
        // catmain, which is created further down.
        std::string admin = std::string("DRIVER=Kestrion;SRVR=KESTRION;UID=sa;PWD=") + kes::test::kAdminPassword;
        OdbcSession setup;
        setup.open(admin, SQL_OV_ODBC3);
        // This has to come before cpinstall runs, or the call would find its procedure.
        callWithoutProcedures = SQLTables(setup.stmt, nullptr, 0, nullptr, 0, (SQLCHAR*)"%", SQL_NTS, nullptr, 0);
        statesWithoutProcedures = setup.states();
        SQLFreeStmt(setup.stmt, SQL_CLOSE);
        // cpinstall opens its script in the current folder.
        std::string source = std::getenv("KES_SOURCE_DIR");
        auto [out, status] = runCommand("cd " + source + "/server/scripts && " + std::getenv("KES_BUILD_DIR") +
                                        "/bin/cpinstall -Usa -SKESTRION -P" + kes::test::kAdminPassword);
        ASSERT_EQ(status, 0) << out;
        // Run one by one on the same connection, in order: the databases before the tables in
        // them, and cat_a before cat_b, whose foreign key refers to it. Each statement names its
        // database itself.
        for (const char* sql :
             {"create database catmain", "create database catother",
              "use catmain create table cat_a (k int primary key, at datetime null, name varchar(20) null)",
              "use catmain create table cat_b (k int not null, a_k int null references cat_a (k))",
              "use catmain create table keepme (k int)",
              "use catmain create table nul_t (v int null) insert into nul_t values (NULL)", "use catmain grant select on cat_a to public",
              // The server reports a grant of every action as "ALL".
              "use catmain grant all on cat_b to guest",
              "use catother create table oth_t (z int)",
              // A procedure of the database's own that answers without rows.
              "use catother create procedure sp_pkeys @table_name varchar(96) = null, "
              "@table_owner varchar(96) = null, @table_qualifier varchar(96) = null as return 0"})
            setup.run(sql);
        setup.close();
        // A login that may use catmain only.
        std::string kestriond = std::string(std::getenv("KES_BUILD_DIR")) + "/bin/kestriond";
        std::string data = kes::test::testPlace().data;
        // The password is set in the environment of the first command alone; the grant needs none.
        // With && the status is 0 just when both commands succeeded.
        auto [added, addedStatus] = runCommand("KESTRIOND_PASSWORD=limited-pw " + kestriond + " login add --data " +
                                               data + " limited --database catmain && " + kestriond +
                                               " login grant --data " + data + " limited catmain");
        ASSERT_EQ(addedStatus, 0) << added;
    }
    static void TearDownTestSuite() { delete server; }
};


KestriondProcess* OdbcCatalog::server = nullptr;
SQLRETURN OdbcCatalog::callWithoutProcedures = SQL_SUCCESS;
std::string OdbcCatalog::statesWithoutProcedures;

TEST_F(OdbcCatalog, WithoutTheCatalogProceduresACatalogCallFails) {
    EXPECT_EQ(callWithoutProcedures, SQL_ERROR);
    EXPECT_EQ(statesWithoutProcedures, "42000");
}

TEST_F(OdbcCatalog, AnOdbc2ApplicationSeesTheOdbc2DateTypes) {
    // The version declared here decides the type codes: an ODBC 2 application is given 11 for a
    // datetime, where ODBC 3 has 93.
    connect(SQL_OV_ODBC2);
    ASSERT_EQ(SQLColumns(stmt, nullptr, 0, nullptr, 0, (SQLCHAR*)"cat_a", SQL_NTS, (SQLCHAR*)"at", SQL_NTS),
              SQL_SUCCESS)
        << diag();
    Rows at = rows();
    ASSERT_EQ(at.size(), 1u);
    EXPECT_EQ(at[0][4], "11"); // DATA_TYPE
    ASSERT_EQ(SQLGetTypeInfo(stmt, SQL_TIMESTAMP), SQL_SUCCESS) << diag();
    Rows types = rows();
    ASSERT_FALSE(types.empty());
    // The request itself uses the ODBC 2 code, and each type returned must carry that same code in
    // its second column, DATA_TYPE.
    for (const auto& row : types)
        EXPECT_EQ(row[1], "11") << row[0];
    EXPECT_EQ(types[0][0], "datetime");
    // 23 is the length of a value written as yyyy-mm-dd hh:mm:ss.fff: 10 for the date, a blank, 8
    // for the time, a point and 3 digits.
    EXPECT_EQ(types[0][2], "23"); // COLUMN_SIZE
}

TEST_F(OdbcCatalog, PrivilegesOfAllAreEachPrivilege) {
    connect();
    ASSERT_EQ(SQLTablePrivileges(stmt, nullptr, 0, nullptr, 0, (SQLCHAR*)"cat_b", SQL_NTS), SQL_SUCCESS) << diag();
    // PRIVILEGE is the sixth column here and the seventh in SQLColumnPrivileges, which has
    // COLUMN_NAME before it. DELETE is missing from the column list below because it applies to
    // whole rows.
    EXPECT_EQ(column(rows(), 6), (std::vector<std::string>{"DELETE", "INSERT", "REFERENCES", "SELECT", "UPDATE"}));
    ASSERT_EQ(SQLColumnPrivileges(stmt, nullptr, 0, nullptr, 0, (SQLCHAR*)"cat_b", SQL_NTS, (SQLCHAR*)"k", SQL_NTS),
              SQL_SUCCESS)
        << diag();
    Rows k = rows();
    EXPECT_EQ(column(k, 7), (std::vector<std::string>{"INSERT", "REFERENCES", "SELECT", "UPDATE"}));
    for (const auto& row : k)
        EXPECT_EQ(row[3] + " " + row[5], "k guest");
    // A grant of one privilege stays one row.
    ASSERT_EQ(SQLTablePrivileges(stmt, nullptr, 0, nullptr, 0, (SQLCHAR*)"cat_a", SQL_NTS), SQL_SUCCESS) << diag();
    EXPECT_EQ(column(rows(), 6), std::vector<std::string>{"SELECT"});
}

TEST_F(OdbcCatalog, ACatalogArgumentRunsTheProcedureInThatDatabaseAndSwitchesBack) {
    connect();
    // The session is in catmain, so oth_t can be found just by running in catother. The db_name()
    // query afterwards shows that the connection came back.
    ASSERT_EQ(tables("catother", "oth%"), SQL_SUCCESS) << diag();
    Rows other = rows();
    ASSERT_EQ(other.size(), 1u);
    EXPECT_EQ(other[0][0] + "." + other[0][2], "catother.oth_t");
    EXPECT_EQ(firstValue("select db_name()"), "catmain");
    // The connection's own database needs no switch.
    ASSERT_EQ(tables("catmain", "keep%"), SQL_SUCCESS) << diag();
    EXPECT_EQ(column(rows(), 3), std::vector<std::string>{"keepme"});
    // Names that are no database: an empty answer, and nothing runs.
    for (const char* name : {"nosuchdb", "catmain]; drop table keepme --", "catmain; drop table keepme",
                             "abcdefghijklmnopqrstuvwxyz0123", "cat%"}) {
        // The first name is simply unknown, two carry a second statement, one is 30 characters
        // long, and the last would match both databases if the argument were taken as a pattern.
        // Each gives success with no rows and no diagnostics.
        ASSERT_EQ(tables(name, "%"), SQL_SUCCESS) << name << ": " << diag();
        EXPECT_EQ(states(), "") << name;
        EXPECT_TRUE(rows().empty()) << name;
    }
    // The table was created empty, so "0" shows that it still exists; had it been dropped, the
    // query itself would fail.
    EXPECT_EQ(firstValue("select count(*) from keepme"), "0");
    EXPECT_EQ(firstValue("select db_name()"), "catmain");
}

TEST_F(OdbcCatalog, ADatabaseTheLoginMayNotUseIsReportedNotAnEmptyAnswer) {
    open("DSN=kescat;UID=limited;PWD=limited-pw", SQL_OV_ODBC3);
    // catother exists but limited was granted catmain alone. That must stay distinct from an
    // unknown name, which answers with no rows: here the server's error 916 comes through.
    EXPECT_EQ(tables("catother", "%"), SQL_ERROR);
    std::vector<Diag> records = diagnostics(&SQLGetDiagRec, SQL_HANDLE_STMT, stmt);
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records[0].native, 916) << texts(records);
    ASSERT_EQ(tables("catmain", "cat_a"), SQL_SUCCESS) << diag();
    EXPECT_EQ(column(rows(), 3), std::vector<std::string>{"cat_a"});
    // A failed SQLStatistics leaves the null setting as it was.
    EXPECT_EQ(SQLStatistics(stmt, (SQLCHAR*)"catother", SQL_NTS, nullptr, 0, (SQLCHAR*)"oth_t", SQL_NTS,
                            SQL_INDEX_ALL, SQL_QUICK),
              SQL_ERROR);
    // nul_t holds a single row whose v is NULL. The count is 0 while a comparison with NULL is
    // never true, and would be 1 if the call had left the other null setting behind.
    EXPECT_EQ(firstValue("select count(*) from nul_t where v = NULL"), "0");
    ASSERT_EQ(SQLStatistics(stmt, nullptr, 0, nullptr, 0, (SQLCHAR*)"nul_t", SQL_NTS, SQL_INDEX_ALL, SQL_QUICK),
              SQL_SUCCESS)
        << diag();
    EXPECT_EQ(rows().size(), 1u); // the table's own row
    // The same query after a successful call: the setting has to survive that path as well as the
    // failing one.
    EXPECT_EQ(firstValue("select count(*) from nul_t where v = NULL"), "0");
}

TEST_F(OdbcCatalog, NothingFoundIsAnEmptySuccessAndACatalogResultIsTheOnlyOne) {
    connect();
    ASSERT_EQ(tables(nullptr, "zz%"), SQL_SUCCESS) << diag();
    EXPECT_EQ(states(), "");
    EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
    SQLFreeStmt(stmt, SQL_CLOSE);

    // A second catalog call while the first result is open.
    ASSERT_EQ(tables(nullptr, "cat%"), SQL_SUCCESS) << diag();
    // The open cursor blocks the second call with 24000, invalid cursor state. Closing it with
    // SQL_CLOSE makes the statement usable again.
    EXPECT_EQ(tables(nullptr, "cat%"), SQL_ERROR);
    EXPECT_EQ(states(), "24000");
    SQLFreeStmt(stmt, SQL_CLOSE);

    ASSERT_EQ(tables(nullptr, "cat%"), SQL_SUCCESS) << diag();
    SQLLEN count = 0;
    EXPECT_EQ(SQLRowCount(stmt, &count), SQL_SUCCESS);
    // The number of rows is not known ahead of fetching, which ODBC reports as -1.
    EXPECT_EQ(count, -1);
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diag();
    // A value read in pieces.
    char piece[4] = {};
    SQLLEN length = 0;
    // The buffer of 4 takes 3 characters and the terminator, so cat_a arrives as "cat" and then
    // "_a". The length is what remained before the call, 5 at first. Once the value is used up, a
    // further read gives SQL_NO_DATA.
    ASSERT_EQ(SQLGetData(stmt, 3, SQL_C_CHAR, piece, sizeof piece, &length), SQL_SUCCESS_WITH_INFO) << diag();
    EXPECT_STREQ(piece, "cat");
    EXPECT_EQ(length, 5);
    ASSERT_EQ(SQLGetData(stmt, 3, SQL_C_CHAR, piece, sizeof piece, &length), SQL_SUCCESS) << diag();
    EXPECT_STREQ(piece, "_a");
    EXPECT_EQ(SQLGetData(stmt, 3, SQL_C_CHAR, piece, sizeof piece, &length), SQL_NO_DATA);
    // One result only: none follows, and the rows are gone.
    EXPECT_EQ(SQLMoreResults(stmt), SQL_NO_DATA);
    // SQLMoreResults has closed the cursor, so this is an error and not the SQL_NO_DATA of a
    // result read to its end.
    EXPECT_EQ(SQLFetch(stmt), SQL_ERROR);
}

TEST_F(OdbcCatalog, AProcedureThatEndsWithoutRowsIsAnEmptyAnswer) {
    connect();
    // The catalog argument leads to the sp_pkeys that the setup created in catother, which just
    // returns 0. The driver must still present an open, empty result, which rows() can read, and
    // go back to catmain.
    ASSERT_EQ(SQLPrimaryKeys(stmt, (SQLCHAR*)"catother", SQL_NTS, nullptr, 0, (SQLCHAR*)"oth_t", SQL_NTS),
              SQL_SUCCESS)
        << diag();
    EXPECT_EQ(states(), "");
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(firstValue("select db_name()"), "catmain");
}

TEST_F(OdbcCatalog, BoundColumnsAndRowsetsReadACatalogResult) {
    connect();
    SQLULEN size = 2;
    // With two rows to a fetch, cat_a's three columns arrive as a full rowset of k and at, then a
    // rowset of one with name, then SQL_NO_DATA.
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(size), 0), SQL_SUCCESS);
    char names[2][32] = {};
    SQLLEN lengths[2] = {};
    SQLSMALLINT ordinals[2] = {};
    SQLULEN fetched = 0;
    SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
    ASSERT_EQ(SQLColumns(stmt, nullptr, 0, nullptr, 0, (SQLCHAR*)"cat_a", SQL_NTS, nullptr, 0), SQL_SUCCESS)
        << diag();
    // Binding is by column: the buffer length, 32, is also the step from one row's name to the
    // next, so it must be the size of one element and not of the whole array. Column 4 is
    // COLUMN_NAME and 17 is ORDINAL_POSITION.
    ASSERT_EQ(SQLBindCol(stmt, 4, SQL_C_CHAR, names, sizeof names[0], lengths), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(stmt, 17, SQL_C_SSHORT, ordinals, 0, nullptr), SQL_SUCCESS);
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diag();
    EXPECT_EQ(fetched, 2u);
    EXPECT_STREQ(names[0], "k");
    EXPECT_STREQ(names[1], "at");
    EXPECT_EQ(ordinals[0], 1);
    EXPECT_EQ(ordinals[1], 2);
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diag();
    // In a partial rowset just the first element is new, so index 1 is not read after this fetch.
    EXPECT_EQ(fetched, 1u);
    EXPECT_STREQ(names[0], "name");
    EXPECT_EQ(ordinals[0], 3);
    EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
}

TEST_F(OdbcCatalog, AnAsynchronousCatalogCallCompletes) {
    connect();
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_ON), 0),
              SQL_SUCCESS)
        << diag();
    SQLRETURN rc;
    // An asynchronous call is polled by making the same call again with the same arguments until
    // it returns something other than SQL_STILL_EXECUTING.
    while ((rc = tables(nullptr, "cat%")) == SQL_STILL_EXECUTING) {
    }
    ASSERT_EQ(rc, SQL_SUCCESS) << diag();
    // The statement is still in asynchronous mode here, and rows() does not poll, so its calls are
    // expected to finish at once.
    EXPECT_EQ(column(rows(), 3), (std::vector<std::string>{"cat_a", "cat_b"}));
}

} // namespace
