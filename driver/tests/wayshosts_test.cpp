// The ways to the server from a program built outside the project: a
// pyodbc session (driver/tests/pyodbc_ways.py) with executemany, cursors
// read alternately under SelectMethod 0 and 1, and a batch that cannot be
// a cursor.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "driver/tests/odbcplace.h"
#include "server/tests/serverfixture.h"

using namespace kes::odbctest;

namespace {

class WaysHosts : public ::testing::Test {
  protected:
    static kes::test::KestriondProcess* server;
    static void SetUpTestSuite() {
        odbcPlace().writeDriver(0);
        odbcPlace().writeSystemIni("[kescursor]\nDriver=Kestrion\nServerName=KESTRION\nLogonID=sa\nArraySize=7\n"
                                   "[kesdirect]\nDriver=Kestrion\nServerName=KESTRION\nLogonID=sa\nSelectMethod=1\n");
        server = new kes::test::KestriondProcess;
        ASSERT_TRUE(server->start(kes::test::testPlace().data));
    }
    static void TearDownTestSuite() { delete server; }
};

kes::test::KestriondProcess* WaysHosts::server = nullptr;

TEST_F(WaysHosts, PyodbcReadsCursorsAlternatelyInBothSelectMethods) {
    std::string script = std::string(std::getenv("KES_SOURCE_DIR")) + "/driver/tests/pyodbc_ways.py";
    auto [out, status] =
        runCommand("/usr/bin/python3 " + script + " kescursor kesdirect " + kes::test::kAdminPassword);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("done"), std::string::npos) << out;
}

} // namespace
