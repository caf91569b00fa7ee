// A test suite against one kestriond of its own, reached through unixODBC:
// the suite writes its data sources and starts the server; each test is
// connected to a data source with a statement ready, and freed after.
#ifndef KES_DRIVER_TESTS_ODBCCONNECTEDTEST_H
#define KES_DRIVER_TESTS_ODBCCONNECTEDTEST_H

#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <string>

#include "driver/tests/odbcdiag.h"
#include "driver/tests/odbcplace.h"
#include "server/tests/serverfixture.h"

namespace kes::odbctest {

class OdbcConnectedTest : public ::testing::Test {
  protected:
    inline static kes::test::KestriondProcess* server = nullptr;

    // The driver registered with the given odbc.ini text, and the server.
    static void startServer(const std::string& systemIni) {
        OdbcPlace& place = odbcPlace();
        place.writeDriver(0);
        place.writeSystemIni(systemIni);
        server = new kes::test::KestriondProcess;
        ASSERT_TRUE(server->start(kes::test::testPlace().data));
    }
    static void stopServer() {
        delete server;
        server = nullptr;
    }
    // The path of the sample translation library (it swaps the case of
    // letters), for a data source's TranslationDLL.
    static std::string sampleTranslator() {
        return std::string(std::getenv("KES_BUILD_DIR")) + "/lib/libkes_sampletranslator.so";
    }

    // Connects env, dbc and stmt to the data source (from SetUp).
    void connectTo(const std::string& dataSource) {
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)));
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc)));
        std::string in = "DSN=" + dataSource + ";PWD=" + kes::test::kAdminPassword;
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

    std::string diag(SQLHSTMT h = nullptr) { return texts(diagnostics(&SQLGetDiagRec, SQL_HANDLE_STMT, h ? h : stmt)); }
    std::string stmtStates(SQLHSTMT h = nullptr) {
        return states(diagnostics(&SQLGetDiagRec, SQL_HANDLE_STMT, h ? h : stmt));
    }
    // Runs a statement that must succeed and closes it.
    void run(const std::string& sql) {
        SQLRETURN rc = SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS);
        ASSERT_TRUE(SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) << sql << ": " << diag();
        SQLFreeStmt(stmt, SQL_CLOSE);
    }

    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    SQLHSTMT stmt = nullptr;
};

} // namespace kes::odbctest

#endif
