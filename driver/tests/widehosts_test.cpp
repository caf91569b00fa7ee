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
        // The catalog procedures; cpinstall opens its script in the current folder.
        auto [out, status] = runCommand("cd " + std::string(std::getenv("KES_SOURCE_DIR")) + "/server/scripts && " +
                                        std::getenv("KES_BUILD_DIR") + "/bin/cpinstall -Usa -SKESTRION -P" +
                                        kes::test::kAdminPassword);
        ASSERT_EQ(status, 0) << out;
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
    // A narrow application: its messages come in the locale's set.
    auto [out, status] =
        runCommand("LC_ALL=C.UTF-8 /usr/bin/perl " + script("dbd_wide.pl") + " '" + connectionString() + "'");
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("done"), std::string::npos) << out;
}

// isql calls the narrow functions, but unixODBC reads diagnostics through
// the driver's wide ones and converts them to the locale's character set:
// exact in a UTF-8 locale; in the C locale each UTF-16 unit is cut to its
// low byte, which keeps Latin-1 letters as Latin-1 bytes and loses the rest.
TEST_F(WideHosts, IsqlShowsANonAsciiServerMessageByItsLocale) {
    const struct {
        const char* locale;
        const char* shown;
    } cases[] = {
        {"C.UTF-8", "Invalid object name 'Tabelle_Gr\xc3\xb6\xc3\x9f" "e_\xe6\x97\xa5'."},
        {"C", "Invalid object name 'Tabelle_Gr\xf6\xdf" "e_\xe5'."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        auto [out, status] = runCommand(std::string("echo 'select * from [Tabelle_Gr\xc3\xb6\xc3\x9f" "e_\xe6\x97\xa5]' | LC_ALL=") +
                                        c.locale + " isql -v -k 'DSN=kesw;PWD=" + kes::test::kAdminPassword + "'");
        EXPECT_EQ(status, 0) << out;
        EXPECT_NE(out.find(std::string("[S0002][Kelvane][ODBC Kestrion driver][Kestrion]") + c.shown),
                  std::string::npos)
            << out;
    }
}

} // namespace
