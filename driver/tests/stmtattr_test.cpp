// Statement attributes through unixODBC's Driver Manager on a statement of a
// connection to kestriond: the application descriptors set back to NULL,
// values read back at full width, and the refusals the Driver Manager
// leaves to the driver.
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

constexpr SQLULEN kCanary = 0xA5A5A5A5A5A5A5A5u;

class OdbcStatementAttributes : public ::testing::Test {
  protected:
    static KestriondProcess* server;

    static void SetUpTestSuite() {
        OdbcPlace& place = odbcPlace();
        place.writeDriver(3);
        place.writeSystemIni("[kes]\nDriver=Kestrion\nServerName=KESTRION\nLogonID=sa\n");
        server = new KestriondProcess;
        ASSERT_TRUE(server->start(kes::test::testPlace().data));
    }
    static void TearDownTestSuite() { delete server; }

    void SetUp() override {
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)));
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc)));
        std::string in = std::string("DSN=kes;PWD=") + kes::test::kAdminPassword;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, (SQLCHAR*)in.c_str(), SQL_NTS, nullptr, 0, nullptr,
                                                   SQL_DRIVER_NOPROMPT)))
            << texts(diagnostics(&SQLGetDiagRec, SQL_HANDLE_DBC, dbc));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt)));
    }
    void TearDown() override {
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        SQLDisconnect(dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
    }

    std::string stmtStates() { return states(diagnostics(&SQLGetDiagRec, SQL_HANDLE_STMT, stmt)); }
    SQLULEN readBack(SQLINTEGER attribute) {
        SQLULEN buffer[3] = {kCanary, kCanary, kCanary};
        EXPECT_EQ(SQLGetStmtAttr(stmt, attribute, &buffer[1], 0, nullptr), SQL_SUCCESS) << stmtStates();
        EXPECT_EQ(buffer[0], kCanary);
        EXPECT_EQ(buffer[2], kCanary);
        return buffer[1];
    }

    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
};

KestriondProcess* OdbcStatementAttributes::server = nullptr;

TEST_F(OdbcStatementAttributes, ApplicationDescriptorsSetToNullRevertToTheImplicitOnes) {
    SQLHDESC implicitArd = SQL_NULL_HDESC;
    ASSERT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, &implicitArd, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, SQL_NULL_HDESC, 0), SQL_SUCCESS) << stmtStates();
    EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_APP_PARAM_DESC, SQL_NULL_HDESC, 0), SQL_SUCCESS) << stmtStates();
    SQLHDESC ard = SQL_NULL_HDESC;
    ASSERT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, &ard, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(ard, implicitArd);
    // The driver's ARD and APD are still there: their header attributes
    // are stored and read back.
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(25), 0), SQL_SUCCESS)
        << stmtStates();
    EXPECT_EQ(readBack(SQL_ATTR_ROW_ARRAY_SIZE), 25u);
    SQLULEN processed = 0;
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0), SQL_SUCCESS);
    EXPECT_EQ(readBack(SQL_ATTR_PARAMS_PROCESSED_PTR), reinterpret_cast<SQLULEN>(&processed));
}

TEST_F(OdbcStatementAttributes, ValuesAtFullWidthAndTheDriversOwnRefusals) {
    const SQLULEN big = 0x1234567890ull;
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_MAX_ROWS, reinterpret_cast<SQLPOINTER>(big), 0), SQL_SUCCESS);
    EXPECT_EQ(readBack(SQL_ATTR_MAX_ROWS), big);
    // Above the server's longest value: lowered to it.
    EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_MAX_LENGTH, reinterpret_cast<SQLPOINTER>(big), 0), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(readBack(SQL_ATTR_MAX_LENGTH), 2147483647u);
    EXPECT_EQ(readBack(SQL_ATTR_RETRIEVE_DATA), static_cast<SQLULEN>(SQL_RD_ON));
    // unixODBC passes these zeros on; the driver refuses them.
    EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(0), 0), SQL_ERROR);
    EXPECT_EQ(stmtStates(), "HY024");
    EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(0), 0), SQL_ERROR);
    EXPECT_EQ(stmtStates(), "HY024");
    EXPECT_EQ(readBack(SQL_ATTR_PARAMSET_SIZE), 1u);
    // A ceiling lowers the value with 01S02.
    EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(70000), 0),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(stmtStates(), "01S02");
    EXPECT_EQ(readBack(SQL_ATTR_PARAMSET_SIZE), 65535u);
}

// unixODBC passes SQLExecute on a statement that SQLExecDirect ran to the
// driver, whose state rules refuse it: there is nothing prepared to run.
TEST_F(OdbcStatementAttributes, SQLExecuteAfterSQLExecDirectIsASequenceError) {
    ASSERT_EQ(SQLExecDirect(stmt, (SQLCHAR*)"create table #sequence (a int)", SQL_NTS), SQL_SUCCESS) << stmtStates();
    EXPECT_EQ(SQLExecute(stmt), SQL_ERROR);
    EXPECT_EQ(stmtStates(), "HY010");
    std::string text = texts(diagnostics(&SQLGetDiagRec, SQL_HANDLE_STMT, stmt));
    EXPECT_NE(text.find("[Kelvane][ODBC Kestrion driver]"), std::string::npos) << text;
}

TEST_F(OdbcStatementAttributes, ScrollOptionsOfOdbc2) {
    ASSERT_EQ(SQLSetScrollOptions(stmt, SQL_CONCUR_READ_ONLY, SQL_SCROLL_FORWARD_ONLY, 5), SQL_SUCCESS)
        << stmtStates();
    EXPECT_EQ(readBack(SQL_ATTR_CURSOR_TYPE), static_cast<SQLULEN>(SQL_CURSOR_FORWARD_ONLY));
    EXPECT_EQ(readBack(SQL_ATTR_ROW_ARRAY_SIZE), 5u);
    // A concurrency the server does not offer is refused, and nothing changes.
    EXPECT_EQ(SQLSetScrollOptions(stmt, SQL_CONCUR_ROWVER, SQL_SCROLL_FORWARD_ONLY, 7), SQL_ERROR);
    EXPECT_EQ(stmtStates(), "HYC00");
    EXPECT_EQ(readBack(SQL_ATTR_ROW_ARRAY_SIZE), 5u);
}

} // namespace
