// cpinstall run as a program: what it does before and without a server.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tools/common/tests/runprogram.h"

namespace fs = std::filesystem;

namespace {

// Gives each test a temporary folder with the directories, network driver and configuration the
// program needs, and an environment that points to it. Tests add their own files and variables
// before they run the program.
class CpinstallProgram : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so the pattern has to be a writable array.
        char pattern[] = "/tmp/cpinstall-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        base_ = pattern;
        env_ = cleanEnvironment();
        // The installation folder and both settings files lie in the temporary folder; the two
        // .ini files are named but not created.
        env_["VARNEL"] = base_.string();
        env_["VARNEL_USER_SETTINGS"] = (base_ / "user.ini").string();
        env_["VARNEL_MACHINE_SETTINGS"] = (base_ / "machine.ini").string();
        fs::create_directories(base_ / "ini");
        fs::create_directories(base_ / "lib");
        const char* build = std::getenv("KES_BUILD_DIR");
        // The driver library is copied from the build tree, so the tests fail here when
        // KES_BUILD_DIR is not set. A fatal failure in SetUp skips the test body.
        ASSERT_NE(build, nullptr);
        fs::copy_file(fs::path(build) / "lib" / "libnpsock32.so", base_ / "lib" / "libnpsock32.so");
        // The entry for the driver that the tests' sql.ini files name in their QUERY lines.
        std::ofstream(base_ / "ini" / "vnet.cfg") << "[DRIVERS]\nnpsock32=TCP/IP sockets\n";
    }
    void TearDown() override { fs::remove_all(base_); }

    ProgramRun cpinstall(const std::vector<std::string>& args, const std::string& input = "") {
        return runProgram(CPINSTALL_PROGRAM, args, env_, input, base_.string());
    }

    fs::path base_;
    // Belongs to one test, so a variable set there does not reach the others, but it stays for
    // later runs within that test.
    std::map<std::string, std::string> env_;
};

// A loopback port on which connections are refused: the socket is bound but never listens.
int refusingPort() {
    // Static, so that every call returns the same port, and never closed, so that no other program
    // can be given the port while the tests run.
    static int fd = [] {
        int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        // The port is left at 0, which lets the system choose a free one; getsockname then tells
        // which.
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
        return s;
    }();
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

TEST_F(CpinstallProgram, VersionEndsWithOne) {
    // The version is asked for after another option, and the program returns before any logon, so
    // the server "x" need not exist.
    ProgramRun run = cpinstall({"-S", "x", "-v"});
    EXPECT_EQ(run.status, 1);
    // rfind with position 0 can match only at the start, so this checks the beginning and leaves
    // the rest of the version text open.
    EXPECT_EQ(run.out.rfind("Kestrion cpinstall/11.0.2/P/", 0), 0u) << run.out;
    EXPECT_EQ(run.out.back(), '\n');
    EXPECT_EQ(run.err, "");
}

TEST_F(CpinstallProgram, SyntaxErrorPrintsUsageAndEndsWithMinusOne) {
    // A valid option comes first, to show that the message names the argument at fault and not
    // simply the first one.
    ProgramRun run = cpinstall({"-Usa", "-x"});
    // An exit status keeps only the low eight bits, so 255 is what -1 looks like to the parent.
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Syntax Error in '-x'.\nusage: cpinstall [-v] \n [-P password] "
                       "[-S server_name] [-U username]\n");
}

// A syntax error serves as the sample because it repeats the argument's bytes in the output and
// needs no server.
TEST_F(CpinstallProgram, OutputIsTranslatedIntoTheTerminalCharacterSet) {
    // "caf\xe9" is Latin-1 (the client's set); a UTF-8 terminal gets "caf\xc3\xa9".
    ProgramRun plain = cpinstall({"-xcaf\xe9"});
    EXPECT_NE(plain.err.find("Syntax Error in '-xcaf\xe9'."), std::string::npos) << plain.err;

    env_["VARNEL_TERMINAL_CHARSET"] = "utf8";
    ProgramRun translated = cpinstall({"-xcaf\xe9"});
    EXPECT_EQ(translated.status, 255);
    EXPECT_NE(translated.err.find("Syntax Error in '-xcaf\xc3\xa9'."), std::string::npos)
        << translated.err;

    env_["VARNEL_TERMINAL_CHARSET"] = "no-such-set";
    ProgramRun unknown = cpinstall({"-xcaf\xe9"});
    EXPECT_NE(unknown.err.find("Unknown terminal character set 'no-such-set'"), std::string::npos)
        << unknown.err;
    // With an unknown set the program still goes on, and the bytes come out unchanged after the
    // complaint.
    EXPECT_NE(unknown.err.find("Syntax Error in '-xcaf\xe9'."), std::string::npos) << unknown.err;
}

TEST_F(CpinstallProgram, UnreachableServerFailsTheLogon) {
    std::ofstream(base_ / "ini" / "sql.ini")
        << "[DOWN]\nQUERY=npsock32,127.0.0.1," << refusingPort() << "\n";
    // -P followed by -S: no password and no prompt.
    ProgramRun run = cpinstall({"-P", "-S", "DOWN", "-Usa"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "") << "no prompt";
    // The client library's own message has to appear as well as the program's error checked next.
    EXPECT_NE(run.err.find("\nOrvane Message:\nMessage number: LAYER = ("), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("\nCPINSTALL Error: ct_connect failed\n"), std::string::npos) << run.err;

    // A server missing from the address file fails the same way.
    run = cpinstall({"-P", "-S", "NOSUCH"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("NOSUCH"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("\nCPINSTALL Error: ct_connect failed\n"), std::string::npos);
}

// The logon fails here too; what counts is that the prompt comes before it.
TEST_F(CpinstallProgram, AsksForThePasswordWithoutMinusP) {
    std::ofstream(base_ / "ini" / "sql.ini")
        << "[DOWN]\nQUERY=npsock32,127.0.0.1," << refusingPort() << "\n";
    ProgramRun run = cpinstall({"-S", "DOWN"}, "typed-secret\n");
    EXPECT_EQ(run.status, 1);
    // The prompt and the newline printed after reading are all of standard output, so the typed
    // text is not there either.
    EXPECT_EQ(run.out, "Password: \n");
    EXPECT_EQ(run.err.find("typed-secret"), std::string::npos) << "the password is never shown";
}

} // namespace
