// cpinstall against a real kestriond on loopback, its version text set for
// each case; what got installed is read back through the client library.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sys/prctl.h>

#include "platform/client/clientlibrary.h"
#include "platform/client/supportlibrary.h"
#include "tools/common/tests/runprogram.h"

namespace fs = std::filesystem;

namespace {

// Used three times and has to agree: it is written to the file that init reads, passed to
// cpinstall with -P, and used by query() to log in.
constexpr const char* kPassword = "cpinstall-test-secret";

// One kestriond serving a data directory, with its version text.
class Server {
public:
    // Blocks until the server has printed its first line or closed its output. There is no
    // exception or status on failure: if the pipe, the fork or the start goes wrong, address_
    // stays empty, and that is what serve() checks.
    Server(const fs::path& data, const std::map<std::string, std::string>& baseEnv,
           const std::string& version) {
        int out[2];
        // Close-on-exec keeps both pipe ends out of programs started later; the server keeps just
        // the copy that dup2 makes below.
        if (pipe2(out, O_CLOEXEC) != 0)
            return;
        std::map<std::string, std::string> env = baseEnv;
        // Set after the copy of baseEnv, so it replaces a value that was already there.
        env["KESTRIOND_VERSION"] = version;
        std::vector<std::string> envText;
        for (const auto& [k, v] : env)
            envText.push_back(k + "=" + v);
        // These pointers lead into the strings of envText, so envText must be complete before this
        // loop and stay unchanged until execve. Everything is built before the fork, which leaves
        // the child with nothing but a few system calls.
        std::vector<char*> envp;
        for (std::string& e : envText)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string dataArg = data.string();
        const char* argv[] = {KESTRIOND_PROGRAM, "serve", "--data", dataArg.c_str(), nullptr};
        pid_ = fork();
        if (pid_ == 0) {
            // The server goes with the test, even one that crashes.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            // The duplicate does not inherit close-on-exec, so standard output is still the pipe
            // once the server program runs.
            dup2(out[1], 1);
            execve(KESTRIOND_PROGRAM, const_cast<char**>(argv), envp.data());
            // Reached when execve fails. _exit leaves without running the test program's own exit
            // handlers in the child, and the parent then reads end of file and keeps an empty
            // address.
            _exit(127);
        }
        // The parent must give up its write end, or the read loop would never see end of file when
        // the server dies before printing a line.
        close(out[1]);
        std::string line;
        char c;
        while (read(out[0], &c, 1) == 1 && c != '\n')
            line += c;
        close(out[0]);
        // "listening on npsock32,127.0.0.1,PORT"
        size_t comma = line.rfind(',');
        if (line.rfind("listening on ", 0) == 0 && comma != std::string::npos)
            address_ = line.substr(std::strlen("listening on "));
    }
    ~Server() {
        // pid_ is -1 when the pipe or the fork failed, and kill with -1 would signal every process
        // this user may signal.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status;
            // Waiting for the exit, not just sending the signal, means the data directory is no
            // longer in use when the next server opens it or TearDown deletes it.
            waitpid(pid_, &status, 0);
        }
    }
    const std::string& address() const { return address_; }

private:
    pid_t pid_ = -1;
    std::string address_;
};

// Gives each test its own folder with a data directory, settings, client driver and scripts. A
// test calls serve() to start a server with some version text, writes a script, runs cpinstall()
// and then looks at the tables with query().
class CpinstallServer : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this has to be a writable array.
        char pattern[] = "/tmp/cpinstall-e2e-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        base_ = pattern;
        env_ = cleanEnvironment();
        env_["VARNEL"] = base_.string();
        env_["VARNEL_USER_SETTINGS"] = (base_ / "user.ini").string();
        env_["VARNEL_MACHINE_SETTINGS"] = (base_ / "machine.ini").string();
        // The programs get env_, but query() runs the client library inside this process, so the
        // same three settings must be in its own environment as well.
        for (const char* name : {"VARNEL", "VARNEL_USER_SETTINGS", "VARNEL_MACHINE_SETTINGS"})
            setenv(name, env_[name].c_str(), 1);
        fs::create_directories(base_ / "ini");
        fs::create_directories(base_ / "lib");
        fs::create_directories(base_ / "scripts");
        const char* build = std::getenv("KES_BUILD_DIR");
        ASSERT_NE(build, nullptr);
        fs::copy_file(fs::path(build) / "lib" / "libnpsock32.so", base_ / "lib" / "libnpsock32.so");
        std::ofstream(base_ / "ini" / "vnet.cfg") << "[DRIVERS]\nnpsock32=TCP/IP sockets\n";
        std::ofstream(base_ / "password") << kPassword << "\n";
        std::string data = (base_ / "data").string();
        std::string passwordFile = (base_ / "password").string();
        // Runs once per test. Servers started later by the same test share this data directory, so
        // tables survive a change of version.
        ProgramRun init = runProgram(KESTRIOND_PROGRAM,
                                     {"init", "--data", data, "--password-file", passwordFile}, env_);
        ASSERT_EQ(init.status, 0) << init.err;
    }
    void TearDown() override {
        // The server has to be gone before its data directory is removed.
        server_.reset();
        fs::remove_all(base_);
    }

    void serve(const std::string& version) {
        // Without this reset the new server would be constructed before the assignment destroyed
        // the old one, and two servers would have the same data directory open.
        server_.reset();
        server_ = std::make_unique<Server>(base_ / "data", env_, version);
        ASSERT_FALSE(server_->address().empty()) << "kestriond did not start";
        // Rewritten after each start, because the address is known only once the server has
        // reported it.
        std::ofstream(base_ / "ini" / "sql.ini") << "[KESTRION]\nQUERY=" << server_->address() << "\n";
    }
    void writeScript(const std::string& name, const std::string& text) {
        std::ofstream(base_ / "scripts" / name, std::ios::binary | std::ios::trunc) << text;
    }
    ProgramRun cpinstall(std::vector<std::string> args = {"-Usa", "-SKESTRION"}) {
        // The password is joined to its option and added last, so a test can replace the other
        // arguments without repeating it.
        args.push_back(std::string("-P") + kPassword);
        return runProgram(CPINSTALL_PROGRAM, args, env_, "", (base_ / "scripts").string());
    }

    // The first column of every row of a query, as sa.
    std::vector<std::string> query(const std::string& sql) {
        // Stays empty when the login or the sending fails, just as for a statement without rows.
        // Checks therefore expect at least one value, such as the "0" of a count, so that a failed
        // query can't pass as a good one.
        std::vector<std::string> values;
        ClientContext* context = nullptr;
        ClientConnection* connection = nullptr;
        ClientCommand* command = nullptr;
        EXPECT_EQ(cs_ctx_alloc(VC_VERSION_112, &context), VC_SUCCEED);
        EXPECT_EQ(ct_init(context, VC_VERSION_112), VC_SUCCEED);
        EXPECT_EQ(ct_con_alloc(context, &connection), VC_SUCCEED);
        ct_con_props(connection, VC_SET, VC_PROP_USER, const_cast<char*>("sa"), VC_NULLTERM, nullptr);
        ct_con_props(connection, VC_SET, VC_PROP_PASSWORD, const_cast<char*>(kPassword),
                     VC_NULLTERM, nullptr);
        // The first step that fails skips the rest of the chain, and the drops at the end still
        // run.
        if (ct_connect(connection, "KESTRION", VC_NULLTERM) == VC_SUCCEED &&
            ct_cmd_alloc(connection, &command) == VC_SUCCEED &&
            ct_command(command, VC_LANG_CMD, sql.c_str(), VC_NULLTERM, VC_UNUSED) == VC_SUCCEED &&
            ct_send(command) == VC_SUCCEED) {
            int32_t type = 0;
            while (ct_results(command, &type) == VC_SUCCEED) {
                // Results without rows, such as the outcome of a drop table, are passed over, but
                // the loop must still go through them to reach the end of the command.
                if (type != VC_ROW_RESULT)
                    continue;
                ClientDataFormat format{};
                char value[256] = {};
                format.datatype = VC_CHAR_TYPE;
                format.format = VC_FMT_NULLTERM;
                format.maxLength = sizeof value;
                // One row per fetch: each fetch overwrites the same buffer, so the value is copied
                // into the list before the next one.
                format.count = 1;
                ct_bind(command, 1, &format, value, nullptr, nullptr);
                int32_t rows = 0;
                while (ct_fetch(command, VC_UNUSED, VC_UNUSED, VC_UNUSED, &rows) == VC_SUCCEED)
                    values.emplace_back(value);
            }
            ct_cmd_drop(command);
            ct_close(connection, VC_UNUSED);
        }
        ct_con_drop(connection);
        ct_exit(context, VC_FORCE_EXIT);
        cs_ctx_drop(context);
        return values;
    }

    fs::path base_;
    std::map<std::string, std::string> env_;
    std::unique_ptr<Server> server_;
};

// A line that merely begins with "go" ends a batch, so "goto x" sends the third insert. That makes
// four batches, the create and three inserts, and rows 1, 2 and 3.
const char* kScript11 = "create table marker11 (n int)\nGO\n"
                        "insert marker11 values (1)\ngo\n"
                        "insert marker11 values (2)\nGo\n"
                        "insert marker11 values (3)\ngoto x\n"
                        "insert marker11 values (4)\n"; // after the last terminator: not sent
const char* kScript492 = "create table marker492 (n int)\ngo\ninsert marker492 values (492)\ngo\n";

TEST_F(CpinstallServer, VersionsChooseTheScriptAndTheDatabase) {
    writeScript("VRCSP11.SQL", kScript11);
    writeScript("VRCSP492.SQL", kScript492);
    struct Case {
        const char* version;
        const char* check;
        std::vector<std::string> rows;
    } cases[] = {
        {"Kestrion/11.0.2/P/Linux/x86_64/1/OPT/Sun Dec 20 2026",
         "select n from vrnsystemprocs..marker11 order by n", {"1", "2", "3"}},
        {"Kestrion/10.0.1/P/Linux", "select count(*) from vrnsystemprocs..marker11", {"3"}},
        {"Kestrion/4.9.2/P/Linux", "select n from master..marker492", {"492"}},
    };
    for (const Case& c : cases) {
        // The cases share one data directory. The second installs the same script as the first, so
        // marker11 is dropped beforehand or its create table would meet the existing table. In the
        // first case there is nothing to drop, and the result of the drop is ignored.
        serve(c.version);
        query("drop table vrnsystemprocs..marker11");
        ProgramRun run = cpinstall();
        EXPECT_EQ(run.status, 0) << c.version << "\n" << run.err;
        EXPECT_EQ(run.out, "\nSucessfully Executed the Catalog Stored Procedures script.\n");
        EXPECT_EQ(query(c.check), c.rows) << c.version;
    }
}

TEST_F(CpinstallServer, OtherVersionsAndProductsAreRefused) {
    writeScript("VRCSP11.SQL", kScript11);
    const std::string unsupported =
        "\nCPINSTALL Error: Varnel Kestrion version is not supported.\n\n"
        "\nCPINSTALL Error: Server version needs to one of the following:\n \t\t4.9.2, Vintra 10, "
        "or Vintra 11\n";
    const std::string otherProduct =
        "\nCPINSTALL Error: Remote server is not a Varnel Kestrion\n"
        "\nCPINSTALL Error: Unable to load Catalog Stored Procedures\n";
    struct Case {
        const char* version;
        std::string err;
    } cases[] = {
        {"Kestrion/4.9.1/P/Linux", unsupported},
        {"Kestrion/12.0/P/Linux", unsupported},
        {"Bramblebase/11.0.2/P/Linux", otherProduct},
    };
    for (const Case& c : cases) {
        serve(c.version);
        ProgramRun run = cpinstall();
        EXPECT_EQ(run.status, 1) << c.version;
        EXPECT_NE(run.err.find(c.err), std::string::npos) << c.version << "\n" << run.err;
        // Looks the table up in the catalog instead of selecting from it. A select on a missing
        // table would give no row at all, while the count gives "0" and so also proves that the
        // query ran.
        EXPECT_EQ(query("select count(*) from vrnsystemprocs..vrn_objects where name = 'marker11'"),
                  (std::vector<std::string>{"0"}))
            << "nothing is installed";
    }
}

// One server serves the whole test and batches sent before a failure stay, so each step creates a
// table with a name of its own.
TEST_F(CpinstallServer, ScriptProblems) {
    serve("Kestrion/11.0.2/P/Linux");
    const std::string failed = "\nCPINSTALL Error: Installing Catalog Stored Procedures failed.\n";

    writeScript("VRCSP11.SQL", "create table never (n int)\n");
    ProgramRun run = cpinstall();
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("\nCPINSTALL Error: Invalid input file: 'VRCSP11.SQL'\n" + failed),
              std::string::npos) << run.err;

    // The statement puts 20 bytes before the 64000 and 3 after them, counting the newline, so the
    // batch has 64023 bytes and passes the limit of 64000.
    std::string big = "insert big values ('" + std::string(64000, 'x') + "')\ngo\n";
    writeScript("VRCSP11.SQL", "create table big (v text)\ngo\n" + big);
    run = cpinstall();
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("\nCPINSTALL Error: Input file too big.\n" + failed), std::string::npos);
    EXPECT_EQ(query("select count(*) from vrnsystemprocs..big"), (std::vector<std::string>{"0"}))
        << "the batch before the big one was sent";

    // A batch that returns rows fails; the batches before it stay.
    writeScript("VRCSP11.SQL", "create table kept (n int)\ngo\ninsert kept values (7)\ngo\n"
                               "select n from kept\ngo\ninsert kept values (8)\ngo\n");
    run = cpinstall();
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(failed), std::string::npos) << run.err;
    // Row 7 was sent before the failing select, and row 8 is missing because the script stopped
    // there.
    EXPECT_EQ(query("select n from vrnsystemprocs..kept"), (std::vector<std::string>{"7"}));

    // -c ~~: lines beginning with ~~ end batches, and "go" is an ordinary
    // line (here in the unsent tail).
    writeScript("VRCSP11.SQL", "create table tilde (n int)\n~~\ninsert tilde values (1)\n"
                               "~~ next\ninsert tilde values (2)\ngo\n");
    // "~~ next" ends the second batch although more text follows the terminator, so row 1 is
    // inserted.
    run = cpinstall({"-Usa", "-SKESTRION", "-c", "~~"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(query("select n from vrnsystemprocs..tilde"), (std::vector<std::string>{"1"}));

    fs::remove(base_ / "scripts" / "VRCSP11.SQL");
    run = cpinstall();
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("\nCPINSTALL Error: The file 'VRCSP11.SQL' does not exist\n"),
              std::string::npos);
}

TEST_F(CpinstallServer, BareMinusPSendsNoPasswordAndDoesNotAsk) {
    serve("Kestrion/11.0.2/P/Linux");
    writeScript("VRCSP11.SQL", kScript11);
    // Calls runProgram directly because cpinstall() would add a -P with the password. The bare -P
    // is followed by -S, which is an option and so isn't taken as its value.
    ProgramRun run = runProgram(CPINSTALL_PROGRAM, {"-Usa", "-P", "-S", "KESTRION"}, env_, "",
                                (base_ / "scripts").string());
    EXPECT_EQ(run.out, "") << "no prompt";
    // The server refuses a login without its password.
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("ct_connect failed"), std::string::npos) << run.err;
    // The server's message reaches the console through the server-message
    // handler, in its format.
    EXPECT_NE(run.err.find("Server message:\nMessage number: 4002, Severity 14, State 1, Line 0\n"
                           "Server 'KESTRION'\nMessage String: Login failed.\n"),
              std::string::npos)
        << run.err;
}

} // namespace
