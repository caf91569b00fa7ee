// Connections through unixODBC's Driver Manager against kestriond: logon
// with data sources and connection strings, the refusals a user meets,
// database switching, packet-size negotiation, login time-outs and a server
// that goes away.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sql.h>
#include <sqlext.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "driver/tests/odbcdiag.h"
#include "driver/tests/odbcplace.h"
#include "server/tests/serverfixture.h"

using namespace kes::odbctest;
using kes::test::KestriondProcess;

namespace {

constexpr const char* kUser = "pat";
constexpr const char* kUserPassword = "a;b}c"; // needs braces in a connection string

std::string address(int port) {
    return "npsock32,127.0.0.1," + std::to_string(port);
}

// Without KES_BUILD_DIR the program is looked for under the current folder.
std::string exe() {
    const char* b = std::getenv("KES_BUILD_DIR");
    return std::string(b ? b : ".") + "/bin/kestriond";
}

// A data directory with the administrator and the login pat.
std::string makeDataDir(const std::string& name) {
    // A folder that already holds master.db is used as it is, so several suites can ask for the
    // same name and the initialization runs once.
    std::string dir = kes::test::testPlace().root + "/" + name;
    if (std::filesystem::exists(dir + "/master.db"))
        return dir;
    // Pat's password goes through a file, so its semicolon and brace never reach the shell.
    std::string pwFile = kes::test::testPlace().root + "/pat.pw";
    std::ofstream(pwFile) << kUserPassword << "\n";
    std::string init = "KESTRIOND_PASSWORD=" + std::string(kes::test::kAdminPassword) + " " + exe() +
                       " init --data " + dir + " >/dev/null && " + exe() + " login add --data " + dir + " " +
                       kUser + " --password-file " + pwFile + " >/dev/null";
    EXPECT_EQ(std::system(init.c_str()), 0);
    return dir;
}

// Two servers and a silent listener are shared by the suite and reached by name through the
// address file. Each test has its own environment and connection handle and freshly written data
// source files.
class OdbcConnect : public ::testing::Test {
  protected:
    static KestriondProcess* server;
    static KestriondProcess* smallPackets;
    // The listening socket behind the name SILENT; it is kept open for the whole suite so that
    // connections to it go on being taken.
    static int silentSocket;
    static int silentPort;
    // The address file's regular content. A test that needs one more server writes an extended
    // copy and puts this one back at its end.
    static std::map<std::string, std::string> entries;

    static void SetUpTestSuite() {
        OdbcPlace& place = odbcPlace();
        server = new KestriondProcess;
        ASSERT_TRUE(server->start(makeDataDir("main")));
        smallPackets = new KestriondProcess;
        // Limited to 1024 bytes a packet, so that a client has something to negotiate.
        ASSERT_TRUE(smallPackets->start(makeDataDir("small"), {{"KESTRIOND_MAX_PACKET_SIZE", "1024"}}));
        // A listener that takes connections and never answers.
        silentSocket = socket(AF_INET, SOCK_STREAM, 0);
        // The port is left at 0, so the system picks a free one, and getsockname below tells which
        // it was.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(silentSocket, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        // No accept() is needed: the system completes connections for a listening socket by
        // itself, up to the backlog, so a client connects and then waits for an answer to its
        // login.
        ASSERT_EQ(listen(silentSocket, 8), 0);
        socklen_t n = sizeof a;
        getsockname(silentSocket, reinterpret_cast<sockaddr*>(&a), &n);
        silentPort = ntohs(a.sin_port);
        entries = {{"KESTRION", address(server->port())},
                   {"SMALL", address(smallPackets->port())},
                   {"SILENT", address(silentPort)}};
        writeAddressFile(entries);
        place.writeDriver();
    }
    static void TearDownTestSuite() {
        delete server;
        delete smallPackets;
        close(silentSocket);
    }

    // The files are written anew for each test because a connect can change them: the negotiated
    // packet size replaces the -1 set here.
    void SetUp() override {
        odbcPlace().writeSystemIni("[kes]\nDriver=Kestrion\nServerName=KESTRION\nLogonID=sa\n"
                                   "[sysdsn]\nDriver=Kestrion\nLogonID=sa\nServerName=SMALL\nPacketSize=-1\n");
        odbcPlace().writeUserIni("[userdsn]\nDriver=Kestrion\nLogonID=sa\nServerName=SMALL\nPacketSize=-1\n");
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)));
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc)));
    }
    void TearDown() override {
        // Needed before the handle can be freed if the test is still connected. On a connection
        // that is already closed it merely returns an error, which is ignored.
        SQLDisconnect(dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
    }

    // Connects on the fixture's handle without prompting. The completed string is copied out
    // whatever the result; the buffer starts zeroed, so it reads as empty if the call wrote
    // nothing.
    SQLRETURN driverConnect(const std::string& in, std::string* out = nullptr) {
        SQLCHAR buffer[1024] = {};
        SQLSMALLINT length = 0;
        SQLRETURN rc = SQLDriverConnect(dbc, nullptr, (SQLCHAR*)in.c_str(), SQL_NTS, buffer, sizeof buffer,
                                        &length, SQL_DRIVER_NOPROMPT);
        if (out)
            *out = reinterpret_cast<char*>(buffer);
        return rc;
    }
    std::vector<Diag> dbcDiags() { return diagnostics(&SQLGetDiagRec, SQL_HANDLE_DBC, dbc); }
    // Tests append further settings to this string, each with a leading semicolon.
    std::string adminString() { return std::string("DSN=kes;PWD=") + kes::test::kAdminPassword; }
    std::string currentCatalog() {
        SQLCHAR name[128] = {};
        SQLINTEGER length = 0;
        EXPECT_EQ(SQLGetConnectAttr(dbc, SQL_ATTR_CURRENT_CATALOG, name, sizeof name, &length), SQL_SUCCESS);
        return reinterpret_cast<char*>(name);
    }

    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
};

KestriondProcess* OdbcConnect::server = nullptr;
KestriondProcess* OdbcConnect::smallPackets = nullptr;
int OdbcConnect::silentSocket = -1;
int OdbcConnect::silentPort = 0;
std::map<std::string, std::string> OdbcConnect::entries;

TEST_F(OdbcConnect, DataSourceLogonIdAndAGivenPasswordLogOnAndShowInTheOutputString) {
    std::string out;
    ASSERT_EQ(driverConnect(adminString(), &out), SQL_SUCCESS) << texts(dbcDiags());
    EXPECT_NE(out.find("DSN=kes"), std::string::npos) << out;
    EXPECT_NE(out.find("UID=sa"), std::string::npos) << out;
    // No database was given, in the string or in the entry, so this is the one the server put the
    // login in.
    EXPECT_NE(out.find("DB=master"), std::string::npos) << out;
    EXPECT_EQ(currentCatalog(), "master");
    EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
}

TEST_F(OdbcConnect, SqlConnectTakesTheGivenUserAndPassword) {
    SQLRETURN rc = SQLConnect(dbc, (SQLCHAR*)"kes", SQL_NTS, (SQLCHAR*)kUser, SQL_NTS,
                              (SQLCHAR*)kUserPassword, SQL_NTS);
    ASSERT_EQ(rc, SQL_SUCCESS) << texts(dbcDiags());
    SQLCHAR user[64] = {};
    SQLSMALLINT n = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetInfo(dbc, SQL_USER_NAME, user, sizeof user, &n)));
    // The entry kes has LogonID=sa; the user passed to SQLConnect must win over it.
    EXPECT_STREQ(reinterpret_cast<char*>(user), kUser);
}

TEST_F(OdbcConnect, AWrongPasswordIsRefusedWith08001AndTheServersNumber) {
    ASSERT_EQ(driverConnect("DSN=kes;PWD=wrong"), SQL_ERROR);
    std::vector<Diag> d = dbcDiags();
    ASSERT_FALSE(d.empty());
    EXPECT_EQ(d[0].state, "08001") << texts(d);
    // The first record carries the server's own message number, 4002, next to the general state
    // 08001.
    EXPECT_EQ(d[0].native, 4002) << texts(d);
    // rfind with position 0 matches just at the start, so this checks that the text begins with
    // the prefix.
    EXPECT_EQ(d[0].text.rfind("[Kelvane][ODBC Kestrion driver]", 0), 0u) << d[0].text;
    // The handle is clean again: a right password logs on.
    EXPECT_EQ(driverConnect(adminString()), SQL_SUCCESS) << texts(dbcDiags());
}

TEST_F(OdbcConnect, AnUnknownKeywordIsNamedWithoutItsValue) {
    // Unknown keywords are warnings and the connect succeeds, with one 01S00 record for each, in
    // the order given. The value is left out of the text because a misspelled keyword may carry a
    // password, as the second one does.
    ASSERT_EQ(driverConnect(adminString() + ";Foo=1;Passwrd=hunter2"), SQL_SUCCESS_WITH_INFO);
    std::vector<Diag> d = dbcDiags();
    ASSERT_EQ(states(d), "01S00,01S00") << texts(d);
    EXPECT_NE(d[0].text.find("Foo"), std::string::npos) << d[0].text;
    EXPECT_EQ(d[0].text.find("=1"), std::string::npos) << d[0].text;
    EXPECT_NE(d[1].text.find("Passwrd"), std::string::npos) << d[1].text;
    EXPECT_EQ(d[1].text.find("hunter2"), std::string::npos) << d[1].text;
}

TEST_F(OdbcConnect, ABracedPasswordMayHoldSemicolonsAndBraces) {
    // Inside braces a semicolon is plain text and a doubled closing brace stands for one, so
    // {a;b}}c} is read as a;b}c, pat's password.
    EXPECT_EQ(driverConnect("DSN=kes;UID=pat;PWD={a;b}}c}"), SQL_SUCCESS) << texts(dbcDiags());
}

TEST_F(OdbcConnect, WithoutPromptingTheServerMustBeNamed) {
    std::string in = std::string("DRIVER={Kestrion};UID=sa;PWD=") + kes::test::kAdminPassword;
    EXPECT_EQ(driverConnect(in), SQL_ERROR);
    EXPECT_NE(texts(dbcDiags()).find("Insufficient information to connect to the data source."), std::string::npos)
        << texts(dbcDiags());
    // The same handle and string, with the server added, must now connect, so the server was the
    // one thing missing.
    EXPECT_EQ(driverConnect(in + ";SRVR=KESTRION"), SQL_SUCCESS) << texts(dbcDiags());
}

TEST_F(OdbcConnect, ADriverStringWithoutDataSourceReadsNoProfile) {
    // The profile's LogonID (sa) would not fit pat's password.
    EXPECT_EQ(driverConnect("DRIVER={Kestrion};SRVR=KESTRION;UID=pat;PWD={a;b}}c}"), SQL_SUCCESS) << texts(dbcDiags());
    SQLDisconnect(dbc);
    // With no UID in the string there is no login at all, since LogonID is not picked up from kes
    // either. The connect therefore fails.
    EXPECT_EQ(driverConnect("DRIVER={Kestrion};SRVR=KESTRION;PWD={a;b}}c}"), SQL_ERROR);
}

TEST_F(OdbcConnect, AnUnknownDatabaseFailsTheLogonAndLeavesNothingBehind) {
    ASSERT_EQ(driverConnect(adminString() + ";Database=nosuch"), SQL_ERROR);
    std::vector<Diag> d = dbcDiags();
    ASSERT_FALSE(d.empty());
    // The logon itself is accepted, but the switch to the database fails with the server's 911 and
    // takes the connect down with it. The next connect uses the same handle, so it must have been
    // left disconnected.
    EXPECT_EQ(d[0].native, 911) << texts(d);
    ASSERT_EQ(driverConnect(adminString() + ";DB=tempdb"), SQL_SUCCESS) << texts(dbcDiags());
    EXPECT_EQ(currentCatalog(), "tempdb");
}

TEST_F(OdbcConnect, SwitchingToAnUnknownDatabaseFailsAndKeepsTheOldName) {
    ASSERT_EQ(driverConnect(adminString()), SQL_SUCCESS);
    EXPECT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_CURRENT_CATALOG, (SQLPOINTER) "nosuch", SQL_NTS), SQL_ERROR);
    // The name that is reported must follow the server's answer: it stays at master after the
    // failed switch and changes with the successful one.
    EXPECT_EQ(currentCatalog(), "master");
    EXPECT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_CURRENT_CATALOG, (SQLPOINTER) "tempdb", SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(currentCatalog(), "tempdb");
}

TEST_F(OdbcConnect, SqlTextAsADatabaseNameIsRefusedAndRunsNothing) {
    // A connection of its own, outside the driver under test, creates the table and later looks
    // whether it is still there.
    kes::test::Client admin;
    ASSERT_TRUE(admin.connect("sa", kes::test::kAdminPassword));
    admin.run("use tempdb create table t (a int)");
    // Statements need no separator in this language, so after a plain "use" this text would be
    // read as two commands. The other form, further down, closes a bracketed name first.
    const std::string attack = "tempdb drop table t";
    EXPECT_EQ(driverConnect(adminString() + ";Database=" + attack), SQL_ERROR);
    EXPECT_NE(texts(dbcDiags()).find("not a valid database name"), std::string::npos) << texts(dbcDiags());
    ASSERT_EQ(driverConnect(adminString()), SQL_SUCCESS);
    EXPECT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_CURRENT_CATALOG, (SQLPOINTER)attack.c_str(), SQL_NTS), SQL_ERROR);
    EXPECT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_CURRENT_CATALOG, (SQLPOINTER) "tempdb]; drop table t --", SQL_NTS),
              SQL_ERROR);
    EXPECT_EQ(currentCatalog(), "master");
    // Names the table with its database, as this query must not depend on where the connection
    // stands. An error here would mean that the table is gone.
    kes::test::Reply still = admin.run("select count(*) from tempdb..t");
    EXPECT_TRUE(still.errors().empty()) << "the table was dropped";
    // The server is shared by the suite, so the table is taken away again.
    admin.run("drop table tempdb..t");
}

TEST_F(OdbcConnect, NegotiatedPacketSizeGoesIntoTheFileThatHoldsTheDataSource) {
    std::string userBefore = odbcPlace().userIniText();
    // sysdsn has PacketSize=-1 and points at the server with the small limit. After the connect
    // the -1 must have been replaced in the file that holds the entry, and the other file must not
    // have changed.
    ASSERT_EQ(driverConnect(std::string("DSN=sysdsn;PWD=") + kes::test::kAdminPassword), SQL_SUCCESS)
        << texts(dbcDiags());
    SQLDisconnect(dbc);
    EXPECT_NE(odbcPlace().systemIni().find("PacketSize=2"), std::string::npos) << odbcPlace().systemIni();
    EXPECT_EQ(odbcPlace().userIniText(), userBefore);
    // The data source still names its driver and connects at the size it
    // learned.
    EXPECT_EQ(driverConnect(std::string("DSN=sysdsn;PWD=") + kes::test::kAdminPassword), SQL_SUCCESS)
        << texts(dbcDiags());
    SQLDisconnect(dbc);

    // Taken after the first half, so that it already contains the size learned for sysdsn. The
    // user's data source must then leave this text as it is.
    std::string systemBefore = odbcPlace().systemIni();
    ASSERT_EQ(driverConnect(std::string("DSN=userdsn;PWD=") + kes::test::kAdminPassword), SQL_SUCCESS)
        << texts(dbcDiags());
    SQLDisconnect(dbc);
    EXPECT_NE(odbcPlace().userIniText().find("PacketSize=2"), std::string::npos) << odbcPlace().userIniText();
    EXPECT_EQ(odbcPlace().systemIni(), systemBefore);
    EXPECT_EQ(driverConnect(std::string("DSN=userdsn;PWD=") + kes::test::kAdminPassword), SQL_SUCCESS)
        << texts(dbcDiags());
}

TEST_F(OdbcConnect, AnOutOfRangeNumberFailsTheConnect) {
    // Two numbers that are too large and one that is no number. Unlike an unknown keyword, which
    // gives a warning, a known one with a bad value stops the connect.
    for (const char* keyword : {"PacketSize=40000", "ArraySize=70000", "WorkArounds=x1"}) {
        EXPECT_EQ(driverConnect(adminString() + ";" + keyword), SQL_ERROR) << keyword;
        SQLDisconnect(dbc);
    }
}

TEST_F(OdbcConnect, ALoginTimeoutSetBeforeConnectLeavesPlainSuccess) {
    // Integer attributes travel in the pointer argument itself, so 5 is the value and not an
    // address.
    ASSERT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(5), 0), SQL_SUCCESS);
    EXPECT_EQ(driverConnect(adminString()), SQL_SUCCESS) << texts(dbcDiags());
    // Once connected, the login time-out can no longer be set: HY011, attribute cannot be set now.
    EXPECT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(5), 0), SQL_ERROR);
    EXPECT_EQ(states(dbcDiags()), "HY011");
}

TEST_F(OdbcConnect, AServerThatNeverAnswersTimesOutInTheLoginTime) {
    ASSERT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(2), 0), SQL_SUCCESS);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(driverConnect(adminString() + ";SRVR=SILENT"), SQL_ERROR);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_NE(states(dbcDiags()).find("HYT00"), std::string::npos) << texts(dbcDiags());
    // The lower bound shows that the driver really waited and was not turned away at once. The
    // upper one is wide, to allow for a slow machine.
    EXPECT_GE(seconds, 1.5);
    EXPECT_LT(seconds, 10.0);
    // A LoginTimeOut given in the string replaces the application's.
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(driverConnect(adminString() + ";SRVR=SILENT;LTO=1"), SQL_ERROR);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_NE(states(dbcDiags()).find("HYT00"), std::string::npos) << texts(dbcDiags());
    // Under 1.9 seconds is possible just with the LTO of 1 second; the application's setting of 2
    // would take longer.
    EXPECT_LT(seconds, 1.9);
}

TEST_F(OdbcConnect, DisconnectAfterTheServerWasKilledSucceeds) {
    // A server of its own, because it is killed here while the other tests still need the shared
    // ones.
    KestriondProcess victim;
    ASSERT_TRUE(victim.start(makeDataDir("victim")));
    auto all = entries;
    all["VICTIM"] = address(victim.port());
    writeAddressFile(all);
    ASSERT_EQ(driverConnect(adminString() + ";SRVR=VICTIM"), SQL_SUCCESS) << texts(dbcDiags());
    // Starts at a value that is neither of the two answers, so a call that left it unwritten would
    // be noticed.
    SQLUINTEGER dead = 99;
    EXPECT_EQ(SQLGetConnectAttr(dbc, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(dead, SQLUINTEGER{SQL_CD_FALSE});
    victim.kill();
    // The loss is noticed when the link is used: the switch fails.
    EXPECT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_CURRENT_CATALOG, (SQLPOINTER) "tempdb", SQL_NTS), SQL_ERROR);
    // 08S01 is a communication link failure. From then on the connection reports itself dead, yet
    // SQLDisconnect must still succeed.
    EXPECT_NE(states(dbcDiags()).find("08S01"), std::string::npos) << texts(dbcDiags());
    EXPECT_EQ(SQLGetConnectAttr(dbc, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(dead, SQLUINTEGER{SQL_CD_TRUE});
    EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS) << texts(dbcDiags());
    // Also when nothing used the link since the server went.
    ASSERT_TRUE(victim.start(kes::test::testPlace().root + "/victim"));
    // The server may come back on another port, so the address file is written again before
    // connecting.
    all["VICTIM"] = address(victim.port());
    writeAddressFile(all);
    ASSERT_EQ(driverConnect(adminString() + ";SRVR=VICTIM"), SQL_SUCCESS) << texts(dbcDiags());
    victim.kill();
    EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS) << texts(dbcDiags());
    // Later tests read the same file, so the regular entries are put back.
    writeAddressFile(entries);
}

} // namespace

namespace {

TEST_F(OdbcConnect, TheDriverUnloadedAtEveryDisconnectConnectsAgain) {
    odbcPlace().writeDriver(0, true);
    for (int round = 0; round < 3; ++round) {
        // Handles of its own, freed at the end of each round, so that every round goes through the
        // full cycle of allocating, connecting and releasing.
        SQLHENV e = SQL_NULL_HENV;
        SQLHDBC d = SQL_NULL_HDBC;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &e)));
        SQLSetEnvAttr(e, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, e, &d)));
        // The unknown keyword is there to produce a warning, which gives the round a message text
        // to read.
        std::string in = adminString() + ";Foo=1";
        EXPECT_EQ(SQLDriverConnect(d, nullptr, (SQLCHAR*)in.c_str(), SQL_NTS, nullptr, 0, nullptr,
                                   SQL_DRIVER_NOPROMPT),
                  SQL_SUCCESS_WITH_INFO)
            << round;
        // The texts come from the copy of the driver loaded this round.
        std::vector<Diag> warnings = diagnostics(&SQLGetDiagRec, SQL_HANDLE_DBC, d);
        ASSERT_FALSE(warnings.empty());
        EXPECT_NE(warnings[0].text.find("[Kelvane][ODBC Kestrion driver]"), std::string::npos) << warnings[0].text;
        EXPECT_EQ(SQLDisconnect(d), SQL_SUCCESS);
        SQLFreeHandle(SQL_HANDLE_DBC, d);
        SQLFreeHandle(SQL_HANDLE_ENV, e);
    }
    // Puts the usual driver entry back for the tests that follow; SetUp rewrites the data sources
    // but not this.
    odbcPlace().writeDriver();
}

} // namespace

namespace {

// The suite's setup is inherited and runs again for this class, starting new servers on the data
// directories made earlier.
class OdbcBrowse : public OdbcConnect {
  protected:
    // One round of browsing: passes the application's answer and returns what the driver asks for
    // next. SQL_NEED_DATA means that another round follows on the same handle.
    SQLRETURN browse(const std::string& in, std::string* out) {
        SQLCHAR buffer[2048] = {};
        SQLSMALLINT length = 0;
        SQLRETURN rc = SQLBrowseConnect(dbc, (SQLCHAR*)in.c_str(), SQL_NTS, buffer, sizeof buffer, &length);
        *out = reinterpret_cast<char*>(buffer);
        return rc;
    }
};

TEST_F(OdbcBrowse, LevelsAskForTheServerAndLogonThenTheDatabaseThenConnect) {
    // This entry has no ServerName and no LogonID, so both are left to be asked for. The offered
    // servers are those from its Servers line.
    odbcPlace().writeSystemIni("[browsed]\nDriver=Kestrion\nServers=KESTRION,SMALL\n");
    // Set before the browse: applied once it completes.
    ASSERT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
              SQL_SUCCESS);
    std::string out;
    ASSERT_EQ(browse("DSN=browsed", &out), SQL_NEED_DATA) << texts(dbcDiags());
    EXPECT_EQ(out.rfind("SRVR:ServerName={KESTRION,SMALL};UID:LogonID=?;", 0), 0u) << out;
    // An asterisk marks a keyword that may be left out; the server, login and password carry none.
    EXPECT_NE(out.find("*IFILE:InterfacesFile=?;"), std::string::npos) << out;
    EXPECT_NE(out.find("*OP:OptimizePrepare={0 - None,1 - Partial, 2 - Full};"), std::string::npos) << out;
    // The last 15 characters are exactly PWD:Password=?; so the password is asked for at the end
    // of the list.
    EXPECT_EQ(out.substr(out.size() - 15), "PWD:Password=?;") << out;

    // A refused logon asks for the same level again, the refusal as warnings.
    ASSERT_EQ(browse("SRVR=KESTRION;UID=sa;PWD=wrong", &out), SQL_NEED_DATA);
    EXPECT_EQ(out.rfind("SRVR:ServerName=", 0), 0u) << out;
    std::vector<Diag> d = dbcDiags();
    ASSERT_FALSE(d.empty());
    // The result is SQL_NEED_DATA and not SQL_ERROR, so the browse stays open and the next call
    // can simply answer the same level again.
    EXPECT_EQ(d[0].state, "08001") << texts(d);

    ASSERT_EQ(browse(std::string("SRVR=KESTRION;UID=sa;PWD=") + kes::test::kAdminPassword, &out), SQL_NEED_DATA)
        << texts(dbcDiags());
    EXPECT_EQ(out.rfind("*DB:Database={", 0), 0u) << out;
    EXPECT_NE(out.find("tempdb"), std::string::npos) << out;

    // The last level: no more is asked for, and the string returned is now a full connection
    // string that names the data source.
    ASSERT_EQ(browse("DB=tempdb", &out), SQL_SUCCESS) << texts(dbcDiags());
    EXPECT_NE(out.find("DSN=browsed"), std::string::npos) << out;
    EXPECT_EQ(currentCatalog(), "tempdb");
    SQLUINTEGER autocommit = 99;
    ASSERT_EQ(SQLGetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, &autocommit, 0, nullptr), SQL_SUCCESS);
    // The setting was made before there was a connection; it must have been kept through all the
    // rounds, including the refused logon.
    EXPECT_EQ(autocommit, SQL_AUTOCOMMIT_OFF);
    // Connected: a login time-out cannot change now.
    EXPECT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(3), 0), SQL_ERROR);
    EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
}

} // namespace

namespace {

TEST_F(OdbcConnect, TheInitializationStringRunsWholeCommandsOrFailsTheLogon) {
    // The braces are needed because the value has semicolons of its own, which would otherwise end
    // the keyword.
    EXPECT_EQ(driverConnect(adminString() + ";IS={set ANSINULL on;;set TEXTSIZE 100}"), SQL_SUCCESS)
        << texts(dbcDiags());
    SQLDisconnect(dbc);
    // A command longer than a piece may be would run cut: refused.
    std::string longCommand = "set TEXTSIZE 100 " + std::string(260, ' ');
    // The command is 17 characters followed by 260 blanks, 277 in all and so above the limit of
    // 255.
    EXPECT_EQ(driverConnect(adminString() + ";IS={" + longCommand + "}"), SQL_ERROR);
    EXPECT_NE(texts(dbcDiags()).find("longer than 255"), std::string::npos) << texts(dbcDiags());
    // A failing command fails the logon.
    EXPECT_EQ(driverConnect(adminString() + ";IS=select * from nosuchtable"), SQL_ERROR);
    // 42S02, table not found, shows that the server ran the command and that its error was passed
    // on as the reason for the failed logon.
    EXPECT_NE(texts(dbcDiags()).find("42S02"), std::string::npos) << texts(dbcDiags());
}

// The value has 317 characters: 16 of command, 300 blanks and an x. The x keeps the blanks inside
// the value, where trimming the end of the line cannot shorten it. The error names the setting and
// not just the failure.
TEST_F(OdbcConnect, ADataSourceValueTooLongForItsBufferFailsTheLogon) {
    // A data source of its own: the installer keeps values it read.
    odbcPlace().writeSystemIni("[longis]\nDriver=Kestrion\nServerName=KESTRION\nLogonID=sa\nInitializationString=set TEXTSIZE 100" +
                               std::string(300, ' ') + "x\n");
    EXPECT_EQ(driverConnect(std::string("DSN=longis;PWD=") + kes::test::kAdminPassword), SQL_ERROR);
    EXPECT_NE(texts(dbcDiags()).find("InitializationString in the data source's settings is longer than 255"),
              std::string::npos)
        << texts(dbcDiags());
}

} // namespace

namespace {

TEST_F(OdbcConnect, ADebugFileRecordsTheSessionWithoutThePassword) {
    std::string file = kes::test::testPlace().root + "/debug.log";
    ASSERT_EQ(driverConnect(adminString() + ";DFN=" + file), SQL_SUCCESS) << texts(dbcDiags());
    SQLDisconnect(dbc);
    std::string log = readFile(file);
    // Checked first, since an empty log would pass the search for the password without proving
    // anything.
    EXPECT_FALSE(log.empty());
    EXPECT_EQ(log.find(kes::test::kAdminPassword), std::string::npos);
}

} // namespace

namespace {

// Two data sources differ in their library: one names the sample translator with option 3, the
// other a path that does not exist. The first connects and reports both settings back through the
// connection attributes.
TEST_F(OdbcConnect, ADataSourcesTranslationLibraryIsLoadedAtConnect) {
    std::string sample = std::string(std::getenv("KES_BUILD_DIR")) + "/lib/libkes_sampletranslator.so";
    odbcPlace().writeSystemIni("[translated]\nDriver=Kestrion\nServerName=KESTRION\nLogonID=sa\nTranslationDLL=" + sample +
                               "\nTranslationOption=3\n"
                               "[badtranslation]\nDriver=Kestrion\nServerName=KESTRION\nLogonID=sa\nTranslationDLL=/no/such/lib.so\n");
    ASSERT_EQ(driverConnect(std::string("DSN=translated;PWD=") + kes::test::kAdminPassword), SQL_SUCCESS)
        << texts(dbcDiags());
    char path[512] = {};
    SQLINTEGER n = 0;
    ASSERT_EQ(SQLGetConnectAttr(dbc, SQL_ATTR_TRANSLATE_LIB, path, sizeof path, &n), SQL_SUCCESS);
    EXPECT_NE(std::string(path).find("libkes_sampletranslator.so"), std::string::npos) << path;
    SQLUINTEGER option = 0;
    ASSERT_EQ(SQLGetConnectAttr(dbc, SQL_ATTR_TRANSLATE_OPTION, &option, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(option, 3u);
    SQLDisconnect(dbc);
    EXPECT_EQ(driverConnect(std::string("DSN=badtranslation;PWD=") + kes::test::kAdminPassword), SQL_ERROR);
    // IM009 means that the translation library could not be loaded. A missing library therefore
    // fails the connect, rather than leaving the data untranslated with a warning.
    EXPECT_EQ(states(dbcDiags()), "IM009");
}

} // namespace
