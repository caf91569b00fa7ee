// Data sources added, configured and removed by applications through the
// installer's SQLConfigDataSource, which calls the driver's ConfigDSN: a C
// program and Debian's python3 (ctypes) each run every case, on the user's
// and the system's odbc.ini of a temporary place; the sections are read
// back with unixODBC's odbcinst.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver/tests/odbcplace.h"

using namespace kes::odbctest;

namespace {

// Makes one shell word of the text. A single quote closes the quoting, is added escaped and opens
// it again: a'b becomes 'a'\''b'. Line breaks stay as they are, which the refusal tests depend on.
std::string quoted(const std::string& text) {
    std::string q = "'";
    for (char c : text)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// ODBC_ADD_DSN ... ODBC_REMOVE_SYS_DSN.
enum Request { ADD = 1, CONFIGURE = 2, REMOVE = 3, ADD_SYSTEM = 4, CONFIGURE_SYSTEM = 5, REMOVE_SYSTEM = 6 };

// Which application calls SQLConfigDataSource.
enum class Client { C, Python };

// Each case runs twice, once per client, with the client as the parameter. The clients take the
// same arguments and print the same words, so one set of expectations serves both.
class ConfigDataSource : public ::testing::TestWithParam<Client> {
  protected:
    // Both files are emptied before each case, so sections left by an earlier case or by the other
    // client cannot satisfy a check.
    void SetUp() override {
        odbcPlace().writeDriver(0);
        odbcPlace().writeSystemIni("");
        odbcPlace().writeUserIni("");
    }

    // Runs the chosen client with the request number first and then one quoted word per attribute.
    // Returns its output and exit status without judging them, since some cases expect a refusal.
    std::pair<std::string, int> configure(int request, const std::vector<std::string>& attributes) {
        std::string build = std::getenv("KES_BUILD_DIR");
        std::string command = GetParam() == Client::C
                                  ? build + "/bin/kes_configdsn_client"
                                  : "/usr/bin/python3 " + std::string(std::getenv("KES_SOURCE_DIR")) +
                                        "/driver/tests/configdsn.py";
        command += " " + std::to_string(request);
        for (const std::string& a : attributes)
            command += " " + quoted(a);
        return runCommand(command);
    }
    // Compares the whole output, so an additional message from the client fails the case too.
    void expectOk(int request, const std::vector<std::string>& attributes) {
        auto [out, status] = configure(request, attributes);
        EXPECT_EQ(status, 0) << out;
        EXPECT_EQ(out, "ok\n");
    }
    // The section as odbcinst shows it.
    std::string section(const std::string& name) { return runCommand("odbcinst -q -s -n " + quoted(name)).first; }
};

TEST_P(ConfigDataSource, AddWritesTheGivenValuesAndTheDefaultsIntoTheUsersFile) {
    // The short keywords SRVR and DB are given, and the section must hold them under their long
    // names, ServerName and Database.
    expectOk(ADD, {"DSN=added", "SRVR=alpha", "DB=pubs"});
    std::string s = section("added");
    // Each line is looked for with its line end, so that ArraySize=50 is not satisfied by a value
    // such as ArraySize=500.
    for (const char* line : {"[added]", "Driver=Kestrion", "ServerName=alpha", "Database=pubs", "ArraySize=50",
                             "SelectMethod=0 - Cursor", "PacketSize=0"})
        EXPECT_NE(s.find(std::string(line) + "\n"), std::string::npos) << line << " in\n" << s;
    EXPECT_NE(odbcPlace().userIniText().find("[added]"), std::string::npos);
    EXPECT_EQ(odbcPlace().systemIni().find("[added]"), std::string::npos);
}

TEST_P(ConfigDataSource, SystemRequestsWriteAndRemoveInTheSystemFile) {
    expectOk(ADD_SYSTEM, {"DSN=machine", "ServerName=beta"});
    EXPECT_NE(odbcPlace().systemIni().find("ServerName=beta"), std::string::npos) << odbcPlace().systemIni();
    EXPECT_EQ(odbcPlace().userIniText().find("[machine]"), std::string::npos);
    // The second request names just the database. ServerName=beta must still be there afterwards,
    // which shows that configuring merges into the section and does not replace it.
    expectOk(CONFIGURE_SYSTEM, {"DSN=machine", "Database=tempdb"});
    std::string s = section("machine");
    EXPECT_NE(s.find("ServerName=beta\n"), std::string::npos) << s;
    EXPECT_NE(s.find("Database=tempdb\n"), std::string::npos) << s;
    expectOk(REMOVE_SYSTEM, {"DSN=machine"});
    EXPECT_EQ(odbcPlace().systemIni().find("[machine]"), std::string::npos) << odbcPlace().systemIni();
}

TEST_P(ConfigDataSource, ConfigureKeepsTheKeysTheTableDoesNotName) {
    odbcPlace().writeUserIni("[kept]\nDriver=Kestrion\nServerName=alpha\nWorkArounds=260\nLoginTimeOut=5\n"
                             "TranslationDLL=/opt/x.so\n[other]\nDriver=Kestrion\n");
    // Database is added and WorkArounds2 is new, while the four settings that were there and are
    // not named in the request stay. The neighbouring section must be untouched as well.
    expectOk(CONFIGURE, {"DSN=kept", "Database=pubs", "WorkArounds2=8"});
    std::string s = section("kept");
    for (const char* line : {"ServerName=alpha", "Database=pubs", "WorkArounds=260", "LoginTimeOut=5",
                             "TranslationDLL=/opt/x.so", "WorkArounds2=8"})
        EXPECT_NE(s.find(std::string(line) + "\n"), std::string::npos) << line << " in\n" << s;
    EXPECT_NE(section("other").find("Driver=Kestrion"), std::string::npos);
}

TEST_P(ConfigDataSource, RemoveTakesTheSectionAndWritesNothing) {
    odbcPlace().writeUserIni("[gone]\nDriver=Kestrion\nServerName=alpha\n[stays]\nDriver=Kestrion\n");
    // The ServerName given along with the removal must have no effect: neither the old section nor
    // the value beta may be found in the file afterwards.
    expectOk(REMOVE, {"DSN=gone", "ServerName=beta"});
    std::string user = odbcPlace().userIniText();
    EXPECT_EQ(user.find("gone"), std::string::npos) << user;
    EXPECT_EQ(user.find("beta"), std::string::npos) << user;
    EXPECT_NE(user.find("[stays]"), std::string::npos) << user;
}

// A value with a line break would add a line of its choosing: refused with a
// message, and neither file changes by a byte.
TEST_P(ConfigDataSource, AValueWithALineBreakIsRefusedAndNothingIsWritten) {
    const std::string user = "[victim]\nDriver=Kestrion\nServerName=alpha\nWorkArounds=4\n";
    const std::string system = "[machine]\nDriver=Kestrion\n";
    odbcPlace().writeUserIni(user);
    odbcPlace().writeSystemIni(system);
    // The second value has a carriage return alone, which is refused just like the line feed.
    for (const char* value : {"pubs\nDriver=/tmp/evil.so", "pubs\rx"}) {
        auto [out, status] = configure(CONFIGURE, {"DSN=victim", std::string("Database=") + value});
        EXPECT_NE(status, 0) << out;
        EXPECT_NE(out.find("failed:"), std::string::npos) << out;
        EXPECT_NE(out.find("Database"), std::string::npos) << out;
        // Gateway is tried with the same values as Database, so the refusal covers more than one
        // keyword.
        auto [extra, extraStatus] = configure(CONFIGURE, {"DSN=victim", std::string("Gateway=") + value});
        EXPECT_NE(extraStatus, 0) << extra;
    }
    auto [added, addStatus] = configure(ADD_SYSTEM, {"DSN=fresh", "SRVR=a\nDriver=/tmp/evil.so"});
    EXPECT_NE(addStatus, 0) << added;
    // The complete texts are compared, so a file that was rewritten with the same settings in
    // another layout would fail too.
    EXPECT_EQ(odbcPlace().userIniText(), user);
    EXPECT_EQ(odbcPlace().systemIni(), system);
}

TEST_P(ConfigDataSource, AnInvalidNameOrRequestIsRefused) {
    // An empty name, and names with an opening bracket or a semicolon, are refused. The list
    // without a DSN, tried below, is refused with the message for an invalid name.
    for (const char* name : {"DSN=", "DSN=bad[name", "DSN=a;b"}) {
        auto [out, status] = configure(ADD, {name, "SRVR=alpha"});
        EXPECT_NE(status, 0) << name << ": " << out;
    }
    auto [out, status] = configure(ADD, {"SRVR=alpha"});
    EXPECT_NE(out.find("Invalid data source name."), std::string::npos) << out;
    EXPECT_EQ(odbcPlace().userIniText(), "");
}

// An attribute list far beyond 2048 bytes is read whole: the keyword at its
// end still arrives.
TEST_P(ConfigDataSource, ALongAttributeListIsReadWhole) {
    // Each Note entry takes 307 bytes: 6 for its keyword and equals sign, 300 for the value and 1
    // for the terminator. Eight of them come to 2456, so ServerName starts well past 2048. The
    // last value is made of 'a' + 7, the letter h.
    std::vector<std::string> attributes = {"DSN=long"};
    for (int i = 0; i < 8; ++i)
        attributes.push_back("Note" + std::to_string(i) + "=" + std::string(300, 'a' + i));
    attributes.push_back("ServerName=atTheEnd");
    expectOk(ADD, attributes);
    std::string s = section("long");
    EXPECT_NE(s.find("ServerName=atTheEnd\n"), std::string::npos) << s;
    EXPECT_NE(s.find("Note7=" + std::string(300, 'h') + "\n"), std::string::npos) << s;
}

// The function gives the two runs readable names, ending in C and Python in place of an index.
INSTANTIATE_TEST_SUITE_P(Applications, ConfigDataSource, ::testing::Values(Client::C, Client::Python),
                         [](const auto& info) { return info.param == Client::C ? "C" : "Python"; });

} // namespace
