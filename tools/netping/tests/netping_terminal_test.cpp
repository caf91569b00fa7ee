// netping in the terminal, run as a user runs it, against loopback listeners
// through npsock32 and against drivers it must refuse.
#include <gtest/gtest.h>

#include <string>

#include "tools/common/tests/runprogram.h"
#include "tools/netping/tests/netpingfixture.h"

namespace {

// Runs the real program as a separate process for each check and compares its exit status,
// standard output and standard error. The configuration files are written below the fixture's own
// directory, and env_ is passed to each run.
class NetpingTerminal : public NetpingFixture {
protected:
    ProgramRun netping(const std::vector<std::string>& args) {
        return runProgram(NETPING_PROGRAM, args, env_);
    }
    void requireSocketDriver() {
        if (!socketDriverBuilt())
            GTEST_SKIP() << "npsock32 is not built";
    }
    // The tail that the success and failure messages share. It begins with the blank line, so a
    // test can append it directly to the first sentence.
    std::string loadedSocketDriver() const {
        return "\n\nLoaded Netlibrary driver 'TCP/IP sockets'(" + path("lib/libnpsock32.so") + ")";
    }
};

TEST_F(NetpingTerminal, PingsAServerThroughTheSocketDriver) {
    requireSocketDriver();
    installStandardFiles();
    LoopbackListener listener;
    std::string port = std::to_string(listener.port());
    // The three sections vary one thing each: a plain entry, a lower-case key with an upper-case
    // driver name, and blanks around the driver with a blank instead of a comma before the port.
    // The port is known only at run time, so it is pasted in.
    writeFile("ini/sql.ini", "[kestrel]\nQUERY = npsock32,127.0.0.1," + port +
                                 "\n[byname]\nquery=NPSOCK32,localhost," + port +
                                 "\n[blank]\nQUERY=  npsock32 ,localhost " + port + "\n");

    ProgramRun run = netping({"kestrel"});
    EXPECT_EQ(run.status, 0) << run.err;
    // The whole output is compared here, down to the final newline; the later runs check only the
    // part that differs.
    EXPECT_EQ(run.out, "Connection to server 'kestrel'(127.0.0.1," + port + ") was successful" +
                           loadedSocketDriver() + "\n");
    EXPECT_EQ(run.err, "");

    // A host name after the comma, then after a blank, reach the same place;
    // names of sections, keys and drivers compare without regard to case.
    run = netping({"BYNAME"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("(localhost," + port + ") was successful"), std::string::npos) << run.out;
    run = netping({"blank"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("(localhost " + port + ") was successful"), std::string::npos) << run.out;
}

TEST_F(NetpingTerminal, FollowsTheQueryIndirectionOnce) {
    requireSocketDriver();
    installStandardFiles();
    LoopbackListener listener;
    std::string port = std::to_string(listener.port());
    // For "kestrel", the value "tcp;" is cut at the semicolon and the entry "tcp" holds the
    // address. For "twice", "first;" leads to "second;", which has no comma, so it is a syntax
    // error even though "second" holds a good address. For "dangling", the entry named is absent,
    // which counts as a missing address and not as a syntax error.
    writeFile("ini/sql.ini", "[kestrel]\nQUERY = tcp;\ntcp = npsock32,127.0.0.1," + port +
                                 "\n[twice]\nQUERY = first;\nfirst = second;\nsecond = npsock32,"
                                 "127.0.0.1," + port +
                                 "\n[dangling]\nQUERY = nowhere;\n");
    ProgramRun run = netping({"kestrel"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("'kestrel'(127.0.0.1," + port + ") was successful"), std::string::npos);

    run = netping({"twice"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Syntax error in the address string for the server\n");
    run = netping({"dangling"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Cannot read address string for the server\n");
}

TEST_F(NetpingTerminal, RefusedConnectionShowsTheDriversText) {
    requireSocketDriver();
    installStandardFiles();
    std::string port = std::to_string(closedLoopbackPort());
    writeFile("ini/sql.ini", "[down]\nQUERY=npsock32,127.0.0.1," + port + "\n");
    ProgramRun run = netping({"down"});
    EXPECT_EQ(run.status, 1);
    // A failed ping leaves standard output empty; the message goes to standard error.
    EXPECT_EQ(run.out, "");
    // Code 5 of npsock32.loc, with ECONNREFUSED in place of %1.
    EXPECT_EQ(run.err, "Connection to server 'down'(127.0.0.1," + port + ") Failed" +
                           loadedSocketDriver() +
                           "\nError String:\n Could not connect to the server (system error 111).\n");
}

TEST_F(NetpingTerminal, DriverProblemsAreNamed) {
    installStandardFiles();
    // Each server reaches a different stage: a library that cannot be loaded, a driver that is not
    // installed, one with the older interface's ipd_err_string, one without ipd_exit, and one that
    // connects but fails to close. That last driver accepts any address, so "somewhere" needs no
    // listener.
    writeFile("ini/sql.ini", "[missing]\nQUERY=npmissing,127.0.0.1,1\n"
                             "[unlisted]\nQUERY=npother,127.0.0.1,1\n"
                             "[old]\nQUERY=npoldiface,127.0.0.1,1\n"
                             "[partial]\nQUERY=npnoexit,127.0.0.1,1\n"
                             "[closefail]\nQUERY=npclosefail,somewhere\n");
    struct Case {
        const char* server;
        // A std::string and not a const char*, because the last message contains a path built at
        // run time.
        std::string message;
    } cases[] = {
        {"missing", "NetLibrary driver 'npmissing' can't be loaded\nOperating System returned 2"},
        {"unlisted", "NetLibrary driver 'npother' is not properly installed"},
        {"old", "The DLL 'npoldiface' is not a current Netlibrary driver"},
        {"partial", "The DLL 'npnoexit' is not a valid Netlibrary driver"},
        // A code the localisation file has no text for gives the numbers.
        {"closefail", "Connection to server 'closefail'(somewhere) succeeded, but close or exit "
                      "failed\n\nLoaded Netlibrary driver 'Driver whose close fails'(" +
                          path("lib/libnpclosefail.so") +
                          ")\nError String:\n Netlib driver error: 3, OS error: 9"},
    };
    for (const Case& c : cases) {
        ProgramRun run = netping({c.server});
        EXPECT_EQ(run.status, 1) << c.server;
        EXPECT_EQ(run.err, c.message + "\n") << c.server;
    }
}

TEST_F(NetpingTerminal, AddressFileProblems) {
    installStandardFiles();
    // "nocomma" has neither a comma nor a semicolon, so it cannot be split. "noquery" has an
    // address under another key, which is not used in place of QUERY. "nodriver" has only a blank
    // before its first comma, which leaves an empty driver name. The fourth case, "unknown", has
    // no section at all and gives the same message as a missing key.
    writeFile("ini/sql.ini", "[nocomma]\nQUERY=npsock32 127.0.0.1 5000\n"
                             "[noquery]\nmaster=npsock32,127.0.0.1,5000\n"
                             "[nodriver]\nQUERY= ,127.0.0.1,5000\n");
    struct Case {
        const char* server;
        const char* message;
    } cases[] = {
        {"nocomma", "Syntax error in the address string for the server"},
        {"noquery", "Cannot read address string for the server"},
        {"nodriver", "Syntax error in the address string for the server"},
        {"unknown", "Cannot read address string for the server"},
    };
    for (const Case& c : cases) {
        ProgramRun run = netping({c.server});
        EXPECT_EQ(run.status, 1) << c.server;
        EXPECT_EQ(run.err, std::string(c.message) + "\n") << c.server;
    }
}

TEST_F(NetpingTerminal, MissingConfigurationFiles) {
    // Only the locale files are installed, so vnet.cfg is missing while sql.ini is there. With the
    // locale map in place, no warning about it gets mixed into the error text compared below.
    installShippedLocales();
    writeFile("ini/sql.ini", "[kestrel]\nQUERY=npsock32,127.0.0.1,5000\n");
    ProgramRun run = netping({"kestrel"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Cannot find config file 'vnet.cfg'. Check your VARNEL \t\t\t\tenvironment "
                       "variable\n");

    // Now vnet.cfg is supplied and sql.ini taken away, so each half of the test has just one of
    // the two files missing.
    installStandardFiles();
    removeFile("ini/sql.ini");
    run = netping({"kestrel"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Cannot find config file 'sql.ini'. Check your VARNEL \t\t\t\tenvironment "
                       "variable\n");
}

TEST_F(NetpingTerminal, MissingLocaleMapUsesTheDefaults) {
    requireSocketDriver();
    installStandardFiles();
    removeFile("locales/locales.dat");
    LoopbackListener listener;
    std::string port = std::to_string(listener.port());
    writeFile("ini/sql.ini", "[kestrel]\nQUERY=npsock32,127.0.0.1," + port + "\n");

    // The map is looked for again in each run, so this warning comes first on standard error both
    // times.
    std::string warning = "Cannot find the file " + path("locales/locales.dat") +
                          ".\nUsing us_english, cp850 as default\n";
    // With the defaults in force, the driver's localisation file is expected below
    // us_english/cp850. It is not there yet, and that alone makes the ping fail although the
    // listener is up.
    ProgramRun run = netping({"kestrel"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, warning + "Cannot find localization file '" +
                           path("locales/us_english/cp850/npsock32.loc") +
                           "'. Check your VARNEL \t\t\t\tenvironment variable\n");

    // A section without any codes is enough: the file has to exist, but a successful ping needs no
    // error text from it.
    writeFile("locales/us_english/cp850/npsock32.loc", "[npsock32]\n");
    run = netping({"kestrel"});
    EXPECT_EQ(run.status, 0);
    // The warning does not affect the exit status: it still appears, yet the run ends with 0.
    EXPECT_EQ(run.err, warning);
    EXPECT_NE(run.out.find("was successful"), std::string::npos);
}

TEST_F(NetpingTerminal, ListsServersWhenNoneIsGiven) {
    installStandardFiles();
    // The names are printed in file order, one to a line. The hosts "a" and "b" are placeholders,
    // as listing does not connect to them.
    writeFile("ini/sql.ini", "[kestrel]\nQUERY=npsock32,a,1\n[backup]\nQUERY=npsock32,b,2\n");
    ProgramRun run = netping({});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "kestrel\nbackup\n");

    // A file with only a comment has no section names. It exists, so start-up succeeds and the
    // empty list is what gets reported.
    writeFile("ini/sql.ini", "; no servers yet\n");
    run = netping({});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Address file has no server names\n");
}

TEST_F(NetpingTerminal, VersionAndUsage) {
    ProgramRun run = netping({"-v"});
    EXPECT_EQ(run.status, 0);
    // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
    // rest of the version line open.
    EXPECT_EQ(run.out.rfind("netping/11.0.2/P/", 0), 0u) << run.out;

    // An unknown option must not be taken for a server name. The exact exit status is left open;
    // it only has to differ from 0.
    run = netping({"-x"});
    EXPECT_NE(run.status, 0);
    EXPECT_EQ(run.err, "usage: netping [-v] [server_name]\n");
}

} // namespace
