// Perl's DBD::ODBC on the driver: a positioned UPDATE through the cursor
// name a statement's CursorName attribute reports.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "driver/tests/odbcplace.h"
#include "server/tests/serverfixture.h"

using namespace kes::odbctest;

namespace {

TEST(PositionedHosts, DbdOdbcUpdatesWhereCurrentOfTheStatementsCursorName) {
    odbcPlace().writeDriver(0);
    odbcPlace().writeSystemIni("[kposh]\nDriver=Kestrion\nServerName=KESTRION\nLogonID=sa\n");
    kes::test::KestriondProcess server;
    ASSERT_TRUE(server.start(kes::test::testPlace().data));
    std::string script = std::string(std::getenv("KES_SOURCE_DIR")) + "/driver/tests/dbd_positioned.pl";
    auto [out, status] = runCommand("perl " + script + " kposh " + kes::test::kAdminPassword);
    EXPECT_EQ(status, 0) << out;
    // The generated cursor name, the third row, one row changed.
    EXPECT_NE(out.find("cursor SQL_CUR"), std::string::npos) << out;
    EXPECT_NE(out.find("on row 3 updated 1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("changed 3\n"), std::string::npos) << out;
}

} // namespace
