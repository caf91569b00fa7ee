// The installation's steps over a recording session, with the scripts in a
// temporary folder.
#include "tools/cpinstall/installer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

namespace {

// Answers the installer without a server: it reports a preset version and notes the commands in
// the order they come.
class RecordingSession final : public cpinstall::ServerSession {
public:
    // Left empty, it stands for a server whose version can't be read.
    std::optional<std::string> version;
    // Compared with the whole command, so a batch must be listed with its final newline, while
    // "use vrnsystemprocs" has none.
    std::set<std::string> failing; // commands that fail
    std::vector<std::string> commands;

    bool sendCommand(const std::string& command) override {
        // Recorded before the outcome is decided, so a command that fails is in the list too.
        commands.push_back(command);
        return failing.count(command) == 0;
    }
    std::optional<std::string> queryVersion() override { return version; }
};

// Each test gets a fresh folder with a valid script for both supported generations, and replaces
// or deletes one to provoke an error. The console text is appended to out_ and err_, so a test
// that installs more than once clears what it compares.
class Installer : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/cpinstall-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        writeScript("VRCSP11.SQL", "create procedure sp_a as select 1\ngo\n"
                                   "create procedure sp_b as select 2\nGO\n");
        writeScript("VRCSP492.SQL", "create procedure sp_old as select 1\ngo\n");
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    void writeScript(const std::string& name, const std::string& text) {
        // Truncation replaces the script that SetUp wrote under the same name.
        std::ofstream(folder_ / name, std::ios::binary | std::ios::trunc) << text;
    }
    bool install(const std::string& terminator = "go") {
        // The console is new for each call and has no translation, but it writes to the fixture's
        // strings, which outlive it.
        cpinstall::Console console([&](const std::string& t) { out_ += t; },
                                   [&](const std::string& t) { err_ += t; });
        return cpinstall::installCatalogProcedures(session_, terminator, console, folder_.string());
    }

    std::filesystem::path folder_;
    RecordingSession session_;
    std::string out_, err_;
};

// The database is chosen first and the batches follow in script order. A batch keeps the newline
// before its terminator line, and the terminator itself is not sent. Text may stand before the
// product name, and "Kestrion/11/" shows that the major number alone is enough for 11.
TEST_F(Installer, VersionChoosesScriptAndDatabase) {
    struct Case {
        const char* version;
        std::vector<std::string> commands;
    } cases[] = {
        {"Kestrion/11.0.2/P/x86_64/Linux", {"use vrnsystemprocs", "create procedure sp_a as select 1\n",
                                            "create procedure sp_b as select 2\n"}},
        {"Varnel Kestrion/10.0.1/P", {"use vrnsystemprocs", "create procedure sp_a as select 1\n",
                                      "create procedure sp_b as select 2\n"}},
        {"Kestrion/4.9.2/P", {"use master", "create procedure sp_old as select 1\n"}},
        {"Kestrion/11/", {"use vrnsystemprocs", "create procedure sp_a as select 1\n",
                          "create procedure sp_b as select 2\n"}},
    };
    for (const Case& c : cases) {
        session_.commands.clear();
        out_.clear();
        session_.version = c.version;
        EXPECT_TRUE(install()) << c.version << err_;
        EXPECT_EQ(session_.commands, c.commands) << c.version;
        EXPECT_EQ(out_, "\nSucessfully Executed the Catalog Stored Procedures script.\n");
        EXPECT_EQ(err_, "");
    }
}

TEST_F(Installer, RefusedVersionsAndProducts) {
    const std::string unsupported =
        "\nCPINSTALL Error: Varnel Kestrion version is not supported.\n\n"
        "\nCPINSTALL Error: Server version needs to one of the following:\n \t\t4.9.2, Vintra 10, "
        "or Vintra 11\n";
    struct Case {
        std::optional<std::string> version;
        std::string err;
    } cases[] = {
        {"Kestrion/4.9.1/P", unsupported},
        {"Kestrion/12.0/P", unsupported},
        {"Kestrion/4.9/P", unsupported},
        {"Postgres/11.0.2/P", "\nCPINSTALL Error: Remote server is not a Varnel Kestrion\n"
                              "\nCPINSTALL Error: Unable to load Catalog Stored Procedures\n"},
        {"kestrion/11.0.2/P", "\nCPINSTALL Error: Remote server is not a Varnel Kestrion\n"
                              "\nCPINSTALL Error: Unable to load Catalog Stored Procedures\n"},
        {"Kestrion 11.0.2", "\nCPINSTALL Error: Unable to determine Kestrion version\n"},
        {"Kestrion/11.0.2", "\nCPINSTALL Error: Unable to determine Kestrion version\n"},
        {std::nullopt, "\nCPINSTALL Error: Unable to determine Kestrion version\n\n"},
    };
    for (const Case& c : cases) {
        session_.commands.clear();
        err_.clear();
        session_.version = c.version;
        EXPECT_FALSE(install()) << c.version.value_or("(none)");
        EXPECT_EQ(err_, c.err) << c.version.value_or("(none)");
        // The version is judged before the database is selected, so not even a use command goes
        // out.
        EXPECT_TRUE(session_.commands.empty()) << "nothing is sent to a refused server";
        EXPECT_EQ(out_, "");
    }
}

TEST_F(Installer, MissingDatabaseOrScript) {
    session_.version = "Kestrion/11.0.2/P";
    session_.failing = {"use vrnsystemprocs"};
    EXPECT_FALSE(install());
    EXPECT_EQ(err_, "\nCPINSTALL Error: The database 'vrnsystemprocs' does not exist\n\n");
    // The single entry is the failed use command; no batch follows it.
    EXPECT_EQ(session_.commands.size(), 1u);

    err_.clear();
    // The use command has to succeed again, or the installation would stop at the database and not
    // report the missing script.
    session_.failing.clear();
    session_.commands.clear();
    std::filesystem::remove(folder_ / "VRCSP11.SQL");
    EXPECT_FALSE(install());
    EXPECT_EQ(err_, "\nCPINSTALL Error: The file 'VRCSP11.SQL' does not exist\n\n");
}

TEST_F(Installer, ScriptFailures) {
    session_.version = "Kestrion/11.0.2/P";
    const std::string failed = "\nCPINSTALL Error: Installing Catalog Stored Procedures failed.\n";

    // A failing batch stops the script; the batches before it stay sent.
    session_.failing = {"create procedure sp_b as select 2\n"};
    writeScript("VRCSP11.SQL", "create procedure sp_a as select 1\ngo\n"
                               "create procedure sp_b as select 2\ngo\nselect 3\ngo\n");
    EXPECT_FALSE(install());
    // The three are the use command, sp_a and the failed sp_b; "select 3" is never reached.
    EXPECT_EQ(session_.commands.size(), 3u);
    EXPECT_EQ(err_, failed);
    EXPECT_EQ(out_, "");

    struct Case {
        std::string script;
        std::string err;
    } cases[] = {
        {"select 1\n", "\nCPINSTALL Error: Invalid input file: 'VRCSP11.SQL'\n" + failed},
        {std::string(64001, 'x') + "\ngo\n", "\nCPINSTALL Error: Input file too big.\n" + failed},
    };
    // Without this the outcome could depend on the failure set up above; now the script's content
    // alone decides it.
    session_.failing.clear();
    for (const Case& c : cases) {
        err_.clear();
        writeScript("VRCSP11.SQL", c.script);
        EXPECT_FALSE(install());
        EXPECT_EQ(err_, c.err);
    }
}

// Builds its own console because install() has no way to set a translation. The single pair of
// brackets shows that the message is translated as one piece, newlines included.
TEST_F(Installer, OutputPassesThroughTheTranslation) {
    session_.version = "Kestrion/11.0.2/P";
    cpinstall::Console console([&](const std::string& t) { out_ += t; },
                               [&](const std::string& t) { err_ += t; });
    console.setTranslation([](const std::string& t) { return "[" + t + "]"; });
    EXPECT_TRUE(cpinstall::installCatalogProcedures(session_, "go", console, folder_.string()));
    EXPECT_EQ(out_, "[\nSucessfully Executed the Catalog Stored Procedures script.\n]");
}

} // namespace
