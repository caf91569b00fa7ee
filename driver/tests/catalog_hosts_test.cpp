// The catalog functions from programs built outside the project, on the
// driver through unixODBC against kestriond with the catalog procedures
// that cpinstall installs: isql's help (SQLTables and SQLColumns) and a
// pyodbc session of every catalog call (driver/tests/pyodbc_catalog.py).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "driver/tests/odbcplace.h"
#include "server/tests/serverfixture.h"

using namespace kes::odbctest;

namespace {

// One kestriond serves the whole suite. The setup works in a fixed order: driver and data source
// entries, then the server, then cpinstall, which logs on to that running server. Both tests read
// through the catalog procedures it leaves there.
class CatalogHosts : public ::testing::Test {
  protected:
    static kes::test::KestriondProcess* server;
    static void SetUpTestSuite() {
        odbcPlace().writeDriver(0);
        odbcPlace().writeSystemIni("[kescath]\nDriver=Kestrion\nServerName=KESTRION\nLogonID=sa\n");
        server = new kes::test::KestriondProcess;
        ASSERT_TRUE(server->start(kes::test::testPlace().data));
        // cpinstall opens its script in the current folder.
        auto [out, status] = runCommand("cd " + std::string(std::getenv("KES_SOURCE_DIR")) + "/server/scripts && " +
                                        std::getenv("KES_BUILD_DIR") + "/bin/cpinstall -Usa -SKESTRION -P" +
                                        kes::test::kAdminPassword);
        ASSERT_EQ(status, 0) << out;
    }
    static void TearDownTestSuite() { delete server; }

    // The statements pass through the shell inside double quotes, so text given here must hold no
    // double quote, dollar sign or backquote. The connection string stands in single quotes, which
    // keep its semicolon from ending the command.
    static std::pair<std::string, int> isql(const std::string& statements) {
        return runCommand("printf '%s\\n' \"" + statements + "\" | isql -v -c -d'|' -k 'DSN=kescath;PWD=" +
                          kes::test::kAdminPassword + "'");
    }
};

kes::test::KestriondProcess* CatalogHosts::server = nullptr;

TEST_F(CatalogHosts, IsqlHelpListsTheTablesAndATablesColumns) {
    auto [created, createdStatus] = isql("create table isq_help (k int not null, label varchar(12) NULL)");
    ASSERT_EQ(createdStatus, 0) << created;
    auto [tables, tablesStatus] = isql("help");
    EXPECT_EQ(tablesStatus, 0) << tables;
    EXPECT_NE(tables.find("TABLE_CAT|TABLE_SCHEM|TABLE_NAME|TABLE_TYPE|REMARKS"), std::string::npos) << tables;
    EXPECT_NE(tables.find("|dbo|isq_help|TABLE|"), std::string::npos) << tables;
    auto [columns, columnsStatus] = isql("help isq_help");
    EXPECT_EQ(columnsStatus, 0) << columns;
    // The 18 fields are SQLColumns' columns in order: type 4 is SQL_INTEGER, with size 10, length
    // 4, scale 0, radix 10 and nullable 0. Empty fields are NULLs, and the row ends with ordinal 1
    // and NO.
    EXPECT_NE(columns.find("\nmaster|dbo|isq_help|k|4|int|10|4|0|10|0|||4|||1|NO\n"), std::string::npos) << columns;
    EXPECT_NE(columns.find("\nmaster|dbo|isq_help|label|12|varchar|12|12|||1|||12||12|2|YES\n"), std::string::npos)
        << columns;
    EXPECT_EQ(columns.find("ERROR"), std::string::npos) << columns;
}

TEST_F(CatalogHosts, PyodbcCallsEveryCatalogFunction) {
    std::string script = std::string(std::getenv("KES_SOURCE_DIR")) + "/driver/tests/pyodbc_catalog.py";
    // The script takes the data source's name and the password as its arguments. Both its exit
    // status and its closing word are checked.
    auto [out, status] = runCommand("/usr/bin/python3 " + script + " kescath " + kes::test::kAdminPassword);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("done"), std::string::npos) << out;
}

} // namespace
