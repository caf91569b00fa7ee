// Applications that speak UTF-16 or rely on the driver's wide functions,
// through unixODBC against kestriond: pyodbc with its default encodings,
// Perl's DBD::ODBC, and isql (an ANSI application whose diagnostics the
// Driver Manager reads through the wide functions) in the C and a UTF-8
// locale.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "driver/tests/odbcplace.h"
#include "server/tests/serverfixture.h"

using namespace kes::odbctest;

namespace {

class WideHosts : public ::testing::Test {
  protected:
    static kes::test::KestriondProcess* server;
    static void SetUpTestSuite() {
        odbcPlace().writeDriver(0);
        odbcPlace().writeSystemIni("[kesw]\nDriver=Kestrion\nServerName=KESTRION\nLogonID=sa\nCharset=utf8\n");
        server = new kes::test::KestriondProcess;
        ASSERT_TRUE(server->start(kes::test::testPlace().data));
    }
    static void TearDownTestSuite() { delete server; }

    static std::string script(const char* name) {
        return std::string(std::getenv("KES_SOURCE_DIR")) + "/driver/tests/" + name;
    }
    static std::string connectionString() {
        return std::string("DRIVER={Kestrion};SRVR=KESTRION;UID=sa;PWD=") + kes::test::kAdminPassword +
               ";CS=utf8";
    }
};

kes::test::KestriondProcess* WideHosts::server = nullptr;

TEST_F(WideHosts, PyodbcRoundTripsTextOfAnyScriptWithItsDefaults) {
    auto [out, status] = runCommand("/usr/bin/python3 " + script("pyodbc_wide.py") + " '" + connectionString() + "'");
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("done"), std::string::npos) << out;
}

TEST_F(WideHosts, NarrowAndWideCallsOnOneConnectionSeeTheSameData) {
    auto [out, status] =
        runCommand(std::string(std::getenv("KES_BUILD_DIR")) + "/bin/kes_narrowwide_client '" + connectionString() + "'");
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("done"), std::string::npos) << out;
}

TEST_F(WideHosts, PerlDbdOdbcPreparesExecutesAndFetchesHashes) {
    auto [out, status] = runCommand("/usr/bin/perl " + script("dbd_wide.pl") + " '" + connectionString() + "'");
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("done"), std::string::npos) << out;
}

} // namespace
