// Values through programs built outside the project, on the driver through
// unixODBC against kestriond: isql showing every server type, the row
// counts of an INSERT and an UPDATE, and an error with its message; pyodbc
// reading every type into Python values and inserting 10,000 rows with
// fast_executemany (driver/tests/pyodbc_values.py).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "driver/tests/odbcplace.h"
#include "server/tests/serverfixture.h"

using namespace kes::odbctest;

namespace {

class ValuesHosts : public ::testing::Test {
  protected:
    static kes::test::KestriondProcess* server;
    static void SetUpTestSuite() {
        odbcPlace().writeDriver(0);
        odbcPlace().writeSystemIni("[kesvh]\nDriver=Kestrion\nServerName=KESTRION\nLogonID=sa\n");
        server = new kes::test::KestriondProcess;
        ASSERT_TRUE(server->start(kes::test::testPlace().data));
    }
    static void TearDownTestSuite() { delete server; }

    // isql with the statements on its input, one a line: results with
    // columns delimited by |, or in isql's own tables, which also show the
    // row count of each statement.
    static std::pair<std::string, int> isql(const std::string& statements, bool delimited = true) {
        return runCommand("printf '%s\\n' \"" + statements + "\" | isql -v " + (delimited ? "-c -d'|' " : "") +
                          "-k 'DSN=kesvh;PWD=" + kes::test::kAdminPassword + "'");
    }
};

kes::test::KestriondProcess* ValuesHosts::server = nullptr;

TEST_F(ValuesHosts, IsqlShowsEveryServerTypeAndRowCounts) {
    auto [created, createdStatus] = isql(
        "create table ivt (k int, ti tinyint, si smallint, b bit, r real, f float, m money NULL, sm smallmoney, "
        "n numeric(38,0), d datetime, sd smalldatetime, c char(4), v varchar(8) NULL, bi binary(2), "
        "vb varbinary(4), t text NULL, im image NULL)\n"
        "insert into ivt values (1, 255, -32768, 1, 2.5, -0.125, -922337203685477.5808, -214748.3648, "
        "99999999999999999999999999999999999999, '1753-01-01 00:00:00.003', '2079-06-06 23:59', 'ab', 'x|y', "
        "0x0102, 0xdeadbeef, 'long text', 0x00ff)\n"
        "insert into ivt values (2, 0, 0, 0, 0, 0, NULL, 0, -1, '9999-12-31 23:59:59.997', '1900-01-01', "
        "'wxyz', NULL, 0x00, 0x, NULL, NULL)\n"
        "update ivt set si = 7 where k <= 2",
        false);
    EXPECT_EQ(createdStatus, 0) << created;
    EXPECT_EQ(created.find("ERROR"), std::string::npos) << created;
    // Each INSERT reports its row, the UPDATE both.
    size_t first = created.find("SQLRowCount returns 1");
    ASSERT_NE(first, std::string::npos) << created;
    EXPECT_NE(created.find("SQLRowCount returns 1", first + 1), std::string::npos) << created;
    EXPECT_NE(created.find("SQLRowCount returns 2"), std::string::npos) << created;

    auto [out, status] = isql("select * from ivt order by k");
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("k|ti|si|b|r|f|m|sm|n|d|sd|c|v|bi|vb|t|im"), std::string::npos) << out;
    EXPECT_NE(out.find("1|255|7|1|2.5|-.125|-922337203685477.5808|-214748.3648|"
                       "99999999999999999999999999999999999999|1753-01-01 00:00:00.003|2079-06-06 23:59:00|"
                       "ab  |x|y|0102|DEADBEEF|long text|00FF"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("2|0|7|0|0|0||0.0000|-1|9999-12-31 23:59:59.997|1900-01-01 00:00:00|wxyz||0000|00||"),
              std::string::npos)
        << out;
}

TEST_F(ValuesHosts, IsqlShowsAnErrorWithItsMessage) {
    auto [out, status] = isql("insert into ivt_missing values (1)");
    EXPECT_NE(out.find("[Kelvane][ODBC Kestrion driver][Kestrion]"), std::string::npos) << out;
    EXPECT_NE(out.find("ivt_missing"), std::string::npos) << out;
}

TEST_F(ValuesHosts, PyodbcReadsEveryTypeAndInsertsTenThousandRowsFast) {
    std::string script = std::string(std::getenv("KES_SOURCE_DIR")) + "/driver/tests/pyodbc_values.py";
    auto [out, status] = runCommand("/usr/bin/python3 " + script + " kesvh " + kes::test::kAdminPassword);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("done"), std::string::npos) << out;
}

} // namespace
