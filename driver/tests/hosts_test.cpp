// Programs built outside the project on the driver: unixODBC's isql and
// Debian's python3 with pyodbc, against kestriond.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>

#include "driver/tests/odbcplace.h"
#include "server/tests/serverfixture.h"

using namespace kes::odbctest;

namespace {

// Runs isql and a Python script as separate processes against one server that lives for the whole
// suite, and judges them by exit status and output. The driver's files and the data source are
// written before the server starts, and the tests reach it through that data source or its name.
class Hosts : public ::testing::Test {
  protected:
    static kes::test::KestriondProcess* server;
    static void SetUpTestSuite() {
        odbcPlace().writeDriver(0);
        // isql passes no user: the data source's LogonID applies.
        odbcPlace().writeSystemIni("[kes]\nDriver=Kestrion\nServerName=KESTRION\nLogonID=sa\n");
        server = new kes::test::KestriondProcess;
        ASSERT_TRUE(server->start(kes::test::testPlace().data));
    }
    static void TearDownTestSuite() { delete server; }
};

kes::test::KestriondProcess* Hosts::server = nullptr;

TEST_F(Hosts, IsqlConnectsWithADataSourceAndQuitsCleanly) {
    // A shell pipeline ends with its last command's status, so this is isql's result, not echo's.
    auto [out, status] = runCommand(std::string("echo quit | isql -v -k 'DSN=kes;PWD=") + kes::test::kAdminPassword + "'");
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("Connected!"), std::string::npos) << out;
    // Only the password differs from the call above, so the 08001 comes from the refused login.
    auto [refused, refusedStatus] = runCommand("echo quit | isql -v -k 'DSN=kes;PWD=wrong'");
    EXPECT_NE(refusedStatus, 0) << refused;
    EXPECT_NE(refused.find("[08001][Kelvane][ODBC Kestrion driver]"), std::string::npos) << refused;
}

TEST_F(Hosts, PyodbcConnectsWithATimeoutAndAutocommitOff) {
    std::string script = std::string(std::getenv("KES_SOURCE_DIR")) + "/driver/tests/pyodbc_connect.py";
    auto [out, status] = runCommand("/usr/bin/python3 " + script + " kes " + kes::test::kAdminPassword);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("wrong password refused with 08001"), std::string::npos) << out;
}

} // namespace
