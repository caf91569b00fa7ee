// Connecting by browsing through unixODBC, as an application's connection
// wizard does (the C program kes_browse_client): the data source from the
// Driver Manager's list; then the server from the data source's list, the
// login and the password, which the driver asks for together; then the
// database from the server's list; connected.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "driver/tests/odbcplace.h"
#include "server/tests/serverfixture.h"

using namespace kes::odbctest;

namespace {

// The data source's server list is written with blanks after its commas,
// which the offered list leaves out.
class BrowseClient : public ::testing::Test {
  protected:
    static kes::test::KestriondProcess* server;
    static void SetUpTestSuite() {
        odbcPlace().writeDriver(0);
        odbcPlace().writeSystemIni("[browsed]\nDriver=Kestrion\nDescription=Browsed\nServers=KESTRION,  SMALL\n");
        odbcPlace().writeUserIni("");
        server = new kes::test::KestriondProcess;
        ASSERT_TRUE(server->start(kes::test::testPlace().data));
    }
    static void TearDownTestSuite() { delete server; }

    static std::pair<std::string, int> browse(const std::vector<std::string>& arguments) {
        std::string command = std::string(std::getenv("KES_BUILD_DIR")) + "/bin/kes_browse_client";
        for (const std::string& a : arguments)
            command += " '" + a + "'";
        return runCommand(command);
    }
    static std::string password() { return std::string("PWD=") + kes::test::kAdminPassword; }
};
kes::test::KestriondProcess* BrowseClient::server = nullptr;

// Each expected line appears in the program's output, in this order.
void expectInOrder(const std::string& out, const std::vector<std::string>& lines) {
    size_t at = 0;
    for (const std::string& line : lines) {
        size_t found = out.find(line, at);
        ASSERT_NE(found, std::string::npos) << "'" << line << "' after position " << at << " in\n" << out;
        at = found + line.size();
    }
}

TEST_F(BrowseClient, TheRoundsEndConnectedInTheDatabaseChosen) {
    auto [out, status] = browse({"browsed", "SRVR=KESTRION", "UID=sa", password(), "DB=tempdb"});
    EXPECT_EQ(status, 0) << out;
    expectInOrder(out, {"data source browsed (Kestrion)",
                        "send DSN=browsed\n",
                        "need SRVR:ServerName={KESTRION,SMALL};UID:LogonID=?;", "PWD:Password=?;\n",
                        "send SRVR=KESTRION;UID=sa;PWD=****", "need *DB:Database={", "tempdb",
                        "send DB=tempdb\n",
                        "connected ", "DSN=browsed",
                        "in tempdb as dbo\n"});
    EXPECT_EQ(out.find(kes::test::kAdminPassword), std::string::npos) << out;
}

TEST_F(BrowseClient, OptionalKeywordsMayBeGivenOrLeftOut) {
    // An option is sent with its level's required keywords; without a
    // database the login's default is used.
    auto [out, status] = browse({"browsed", "SRVR=KESTRION", "UID=sa", password(), "APP=wizard"});
    EXPECT_EQ(status, 0) << out;
    expectInOrder(out, {"send SRVR=KESTRION;UID=sa;APP=wizard;PWD=****", "need *DB:Database=",
                        "send \n", "connected ", "in master as dbo\n"});
}

TEST_F(BrowseClient, ARefusedLogonIsAskedForAgainWithTheServersReason) {
    auto [out, status] = browse({"browsed", "SRVR=KESTRION", "UID=sa", "PWD=wrong"});
    EXPECT_EQ(status, 3) << out;
    expectInOrder(out, {"send SRVR=KESTRION;UID=sa;PWD=*****", "need SRVR:ServerName={KESTRION,SMALL};",
                        "diagnostic 08001", "Login failed", "asked again"});
}

} // namespace
