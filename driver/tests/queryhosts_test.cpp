// Queries from programs built outside the project, on the driver through
// unixODBC against kestriond: isql running a SELECT of the common types, an
// INSERT, an UPDATE and an error; and a pyodbc session
// (driver/tests/pyodbc_query.py).
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "driver/tests/odbcplace.h"
#include "server/tests/serverfixture.h"

using namespace kes::odbctest;

namespace {

class QueryHosts : public ::testing::Test {
  protected:
    static kes::test::KestriondProcess* server;
    static void SetUpTestSuite() {
        odbcPlace().writeDriver(0);
        odbcPlace().writeSystemIni("[kesh]\nDriver=Kestrion\nServerName=KESTRION\nLogonID=sa\n");
        server = new kes::test::KestriondProcess;
        ASSERT_TRUE(server->start(kes::test::testPlace().data));
    }
    static void TearDownTestSuite() { delete server; }

    // isql with the statements on its input, one a line.
    static std::pair<std::string, int> isql(const std::string& statements) {
        return runCommand("printf '%s\\n' \"" + statements + "\" | isql -v -c -d'|' -k 'DSN=kesh;PWD=" +
                   kes::test::kAdminPassword + "'");
    }
};

kes::test::KestriondProcess* QueryHosts::server = nullptr;

TEST_F(QueryHosts, IsqlRunsASelectAnInsertAndAnUpdate) {
    auto [created, createdStatus] = isql(
        "create table isq (i int, s smallint, v varchar(10), c char(3), f float, m money, n numeric(8,2), "
        "d datetime, b varbinary(2), t text NULL)\n"
        "insert into isq values (1, -2, 'one', 'ab', 0.5, 1.25, -3.5, '2001-02-03 04:05:06', 0x0aff, 'words')\n"
        "insert into isq values (2, 3, 'two', 'cd', 2, -0.0001, 0, '1999-12-31 23:59:59', 0x00, 'more')\n"
        "update isq set v = 'changed' where i >= 1");
    EXPECT_EQ(createdStatus, 0) << created;
    EXPECT_EQ(created.find("ERROR"), std::string::npos) << created;
    // isql shows no row count of an INSERT or UPDATE (it asks SQLRowCount
    // only after rows): the UPDATE shows in the rows it changed.

    auto [out, status] = isql("select i, s, v, c, f, m, n, d, b, t from isq order by i");
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("i|s|v|c|f|m|n|d|b|t"), std::string::npos) << out;
    EXPECT_NE(out.find("1|-2|changed|ab |.5|1.2500|-3.50|2001-02-03 04:05:06.000|0AFF|words"), std::string::npos)
        << out;
    EXPECT_NE(out.find("2|3|changed|cd |2|-.0001|0.00|1999-12-31 23:59:59.000|00|more"), std::string::npos) << out;
}

TEST_F(QueryHosts, IsqlShowsAServerError) {
    auto [out, status] = isql("select * from isq_missing");
    // isql is an ODBC 2 application: the Driver Manager shows 42S02 as S0002.
    EXPECT_NE(out.find("[S0002][Kelvane][ODBC Kestrion driver][Kestrion]"), std::string::npos) << out;
    EXPECT_NE(out.find("isq_missing"), std::string::npos) << out;
}

TEST_F(QueryHosts, PyodbcCreatesInsertsSelectsAndMeetsAnError) {
    std::string script = std::string(std::getenv("KES_SOURCE_DIR")) + "/driver/tests/pyodbc_query.py";
    auto [out, status] = runCommand("/usr/bin/python3 " + script + " kesh " + kes::test::kAdminPassword);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("done"), std::string::npos) << out;
}

} // namespace
