// A pyodbc session on the driver through unixODBC against kestriond:
// transactions under two isolation levels, a query timeout, a cancel from
// another thread, and a close after the server died mid-transaction
// (driver/tests/pyodbc_transactions.py).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "driver/tests/odbcplace.h"
#include "server/tests/serverfixture.h"

using namespace kes::odbctest;

namespace {

TEST(TransactionHosts, PyodbcCommitsRollsBackTimesOutCancelsAndClosesAfterTheServerDied) {
    odbcPlace().writeDriver(0);
    odbcPlace().writeSystemIni("[kespy]\nDriver=Kestrion\nServerName=KESTRION\nLogonID=sa\n"
                               "[kespyvictim]\nDriver=Kestrion\nServerName=VICTIM\nLogonID=sa\n");
    kes::test::KestriondProcess victim, server;
    ASSERT_TRUE(victim.start(kes::test::testPlace().root + "/victim"));
    int victimPort = victim.port();
    ASSERT_TRUE(server.start(kes::test::testPlace().data));
    writeAddressFile({{"KESTRION", "npsock32,127.0.0.1," + std::to_string(server.port())},
                      {"VICTIM", "npsock32,127.0.0.1," + std::to_string(victimPort)}});
    std::string script = std::string(std::getenv("KES_SOURCE_DIR")) + "/driver/tests/pyodbc_transactions.py";
    auto [out, status] = runCommand("/usr/bin/python3 " + script + " kespy kespyvictim " +
                                    std::to_string(victim.pid()) + " " + kes::test::kAdminPassword);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("done"), std::string::npos) << out;
}

} // namespace
