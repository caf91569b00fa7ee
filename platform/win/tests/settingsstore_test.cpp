/*
 * Tests a store of settings in which backslash-separated keys become sections of an ini file, one
 * file for each root, together with the locking and renaming that protect a write. Environment
 * variables redirect both roots into a temporary folder. The first tests cover keys, values,
 * default file locations and refused names. Later ones let processes and threads write one file at
 * the same time, end a child in the middle of a write, and write through a link and into a folder
 * without write permission. The last one switches the code page, a setting that outlives the test
 * object.
 */
#include "platform/win/settingsstore.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/codepage.h"
#include "platform/win/lockedfile.h"
#include "platform/win/profile.h"
#include "platform/win/tests/tempfolder.h"

namespace {

using vrnplat::SettingsRoot;
using vrnplat::SettingsStatus;
using Names = std::vector<std::string>;

class SettingsStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("VARNEL_USER_SETTINGS", folder.file("user/settings.ini").c_str(), 1);
        setenv("VARNEL_MACHINE_SETTINGS", folder.file("machine.ini").c_str(), 1);
    }
    void TearDown() override {
        // Reset here and not at the end of a test, since a failed ASSERT returns early and would
        // leave the double-byte code page on for the tests that follow.
        vrnplat::selectCodePage(vrnplat::CodePage::SingleByte);
        unsetenv("VARNEL_USER_SETTINGS");
        unsetenv("VARNEL_MACHINE_SETTINGS");
    }
    TempFolder folder;
};

TEST_F(SettingsStoreTest, KeysValuesAndSubkeysRoundTrip) {
    const SettingsRoot user = SettingsRoot::User;
    EXPECT_EQ(vrnplat::settingsRootFile(user), folder.file("user/settings.ini"));
    EXPECT_FALSE(vrnplat::settingsKeyExists(user, "SOFTWARE\\ODBC"));

    const std::string dsn = "SOFTWARE\\ODBC\\ODBC.INI\\MyDSN";
    EXPECT_EQ(vrnplat::settingsWriteValue(user, dsn, "Server", "alpha"), SettingsStatus::Ok);
    EXPECT_EQ(vrnplat::settingsWriteValue(user, dsn, "Database", "pubs"), SettingsStatus::Ok);
    // Outer backslashes and letter case do not make another key, so this overwrites Server in
    // MyDSN.
    EXPECT_EQ(vrnplat::settingsWriteValue(user, "\\software\\odbc\\odbc.ini\\mydsn\\", "SERVER", "beta"),
              SettingsStatus::Ok);
    EXPECT_EQ(vrnplat::settingsCreateKey(user, "SOFTWARE\\ODBC\\ODBC.INI\\Other"), SettingsStatus::Ok);
    // Creating a key that exists in another letter case succeeds and adds nothing; the listing
    // further down has Other once, in its first spelling.
    EXPECT_EQ(vrnplat::settingsCreateKey(user, "SOFTWARE\\ODBC\\ODBC.INI\\other"), SettingsStatus::Ok);
    // Deeper must not show up among the values of MyDSN or the direct subkeys of ODBC.INI, and it
    // must go when MyDSN is deleted.
    EXPECT_EQ(vrnplat::settingsWriteValue(user, dsn + "\\Deeper", "x", "1"), SettingsStatus::Ok);

    std::string value;
    EXPECT_EQ(vrnplat::settingsReadValue(user, "software\\ODBC\\odbc.ini\\MYDSN", "server", value),
              SettingsStatus::Ok);
    EXPECT_EQ(value, "beta");
    EXPECT_EQ(vrnplat::settingsReadValue(user, dsn, "Missing", value), SettingsStatus::NotFound);
    EXPECT_EQ(vrnplat::settingsReadValue(SettingsRoot::Machine, dsn, "Server", value),
              SettingsStatus::NotFound);

    Names names;
    EXPECT_EQ(vrnplat::settingsListValues(user, dsn, names), SettingsStatus::Ok);
    // The overwrite as SERVER kept the first spelling and the first position.
    EXPECT_EQ(names, (Names{"Server", "Database"}));
    EXPECT_EQ(vrnplat::settingsListSubkeys(user, "SOFTWARE\\ODBC\\ODBC.INI", names), SettingsStatus::Ok);
    EXPECT_EQ(names, (Names{"MyDSN", "Other"}));
    // The empty path stands for the root itself: its subkeys can be listed, though a value written
    // to it is refused.
    EXPECT_EQ(vrnplat::settingsListSubkeys(user, "", names), SettingsStatus::Ok);
    EXPECT_EQ(names, (Names{"SOFTWARE"}));
    EXPECT_TRUE(vrnplat::settingsKeyExists(user, "SOFTWARE\\ODBC")); // exists through its subkeys
    // No value was stored directly in this key, so it gives Ok with an empty list; NotFound is for
    // a path that does not exist.
    EXPECT_EQ(vrnplat::settingsListValues(user, "SOFTWARE\\ODBC", names), SettingsStatus::Ok);
    EXPECT_TRUE(names.empty());
    EXPECT_EQ(vrnplat::settingsListValues(user, "SOFTWARE\\Nothing", names), SettingsStatus::NotFound);

    EXPECT_EQ(vrnplat::settingsDeleteValue(user, dsn, "DATABASE"), SettingsStatus::Ok);
    EXPECT_EQ(vrnplat::settingsDeleteValue(user, dsn, "Database"), SettingsStatus::NotFound);
    EXPECT_EQ(vrnplat::settingsDeleteKey(user, "software\\odbc\\odbc.ini\\mydsn"), SettingsStatus::Ok);
    EXPECT_FALSE(vrnplat::settingsKeyExists(user, dsn + "\\Deeper"));
    EXPECT_FALSE(vrnplat::settingsKeyExists(user, dsn));
    EXPECT_TRUE(vrnplat::settingsKeyExists(user, "SOFTWARE\\ODBC\\ODBC.INI\\Other"));
    EXPECT_EQ(vrnplat::settingsDeleteKey(user, dsn), SettingsStatus::NotFound);
    // The machine root was only read in this test, and a read must not create its file.
    EXPECT_FALSE(std::filesystem::exists(folder.file("machine.ini")));
}

TEST_F(SettingsStoreTest, RootFilesWithoutOverrides) {
    unsetenv("VARNEL_USER_SETTINGS");
    unsetenv("VARNEL_MACHINE_SETTINGS");
    // Copies are taken because a later setenv or unsetenv may invalidate the text that getenv
    // returned.
    std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    std::string savedXdg = xdg ? xdg : "";
    setenv("XDG_CONFIG_HOME", "/config", 1);
    // XDG_CONFIG_HOME takes precedence, and .config under HOME is the choice once it is unset.
    // These checks ask for paths alone, so the folders need not exist.
    EXPECT_EQ(vrnplat::settingsRootFile(SettingsRoot::User), "/config/varnel/user-settings.ini");
    unsetenv("XDG_CONFIG_HOME");
    setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(vrnplat::settingsRootFile(SettingsRoot::User),
              "/home/someone/.config/varnel/user-settings.ini");
    EXPECT_EQ(vrnplat::settingsRootFile(SettingsRoot::Machine), "/etc/varnel/machine-settings.ini");
    setenv("HOME", home.c_str(), 1);
    if (xdg != nullptr)
        setenv("XDG_CONFIG_HOME", savedXdg.c_str(), 1);
}

TEST_F(SettingsStoreTest, InjectionIsRefusedAndTheFileLeftUnchanged) {
    const SettingsRoot user = SettingsRoot::User;
    // A valid write comes first, so that the file has contents in which the final comparison can
    // detect a change.
    ASSERT_EQ(vrnplat::settingsWriteValue(user, "Environment", "VARNEL", "/opt/varnel"), SettingsStatus::Ok);
    std::string before = TempFolder::read(vrnplat::settingsRootFile(user));
    struct Case {
        // These are std::string because one value has a zero inside, where a char pointer would
        // end.
        std::string key, name, value;
    } cases[] = {
        {"Environment", "VARNEL", "x\nLD_PRELOAD=evil.so"},
        {"Environment", "VARNEL", "x\r[Other]"},
        {"Environment", "VARNEL", std::string("x\0y", 3)},
        {"Environment", "A=B", "v"},
        {"Environment", "[Other]", "v"},
        {"Environment]\n[Other", "k", "v"},
        {"Env]", "k", "v"},
        {"", "k", "v"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vrnplat::settingsWriteValue(user, c.key, c.name, c.value), SettingsStatus::Refused)
            << c.key << " " << c.name;
    EXPECT_EQ(vrnplat::settingsCreateKey(user, "a\nb"), SettingsStatus::Refused);
    EXPECT_EQ(TempFolder::read(vrnplat::settingsRootFile(user)), before);
}

// Each child process adds its own keys one write at a time; with a lost
// update some would be missing at the end.
TEST_F(SettingsStoreTest, TwoProcessesChangingOneFileLoseNothing) {
    const std::string file = folder.file("shared.ini");
    // The child number in each key keeps the two sets apart, so 2 * 150 = 300 names must be in
    // each of the two files afterwards.
    const int perProcess = 150;
    std::vector<pid_t> children;
    for (int child = 0; child < 2; ++child) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            bool ok = true;
            for (int i = 0; i < perProcess; ++i) {
                std::string key = "p" + std::to_string(child) + "k" + std::to_string(i);
                ok = ok && vrnplat::profileWriteString("shared", key.c_str(), "v", file) ==
                               SettingsStatus::Ok;
                ok = ok && vrnplat::settingsWriteValue(SettingsRoot::Machine, "Shared",
                                                       key, std::to_string(i)) == SettingsStatus::Ok;
            }
            // _exit ends the child on the spot. Returning would carry on with the parent's test
            // run, and exit would run cleanup handlers inherited from the parent.
            _exit(ok ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    Names names;
    ASSERT_EQ(vrnplat::settingsListValues(SettingsRoot::Machine, "Shared", names), SettingsStatus::Ok);
    EXPECT_EQ(names.size(), 2u * perProcess);
    // A name has at most 6 characters, as in p1k149, so 300 names with their zeros and the closing
    // one need at most 2101 bytes and the list is not cut.
    std::vector<char> buffer(16384);
    size_t n = vrnplat::profileGetString("shared", nullptr, "", buffer.data(), buffer.size(), file);
    size_t keys = 0;
    // The returned count takes in one zero after each name but not the closing one, so the zeros
    // in the first n bytes equal the names.
    for (size_t i = 0; i < n; ++i)
        keys += buffer[i] == '\0';
    EXPECT_EQ(keys, 2u * perProcess);
    // No temporary file is left behind.
    for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
        EXPECT_EQ(entry.path().filename().string().find(".tmp."), std::string::npos) << entry.path();
}

TEST_F(SettingsStoreTest, ThreadsChangingOneFileLoseNothing) {
    const std::string file = folder.file("threads.ini");
    const int perThread = 50;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    // t is captured by value because the loop changes it. The rest is captured by reference, which
    // holds because the threads are joined before those variables go.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                std::string key = "t" + std::to_string(t) + "k" + std::to_string(i);
                if (vrnplat::profileWriteString("s", key.c_str(), "v", file) != SettingsStatus::Ok)
                    ++failures;
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    std::vector<char> buffer(8192);
    size_t n = vrnplat::profileGetString("s", nullptr, "", buffer.data(), buffer.size(), file);
    EXPECT_EQ(std::count(buffer.begin(), buffer.begin() + static_cast<long>(n), '\0'), 4 * perThread);
}

TEST_F(SettingsStoreTest, ACrashBetweenWriteAndRenameLeavesTheOldFile) {
    const std::string file = folder.file("odbc.ini");
    ASSERT_EQ(vrnplat::profileWriteString("dsn", "Server", "old", file), SettingsStatus::Ok);
    std::string before = TempFolder::read(file);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Set after the fork, the hook changes only the child's memory, so the parent's later
        // write goes through. If it did not fire, the child would leave with 0 and the check for
        // 42 would fail.
        vrnplat::exitBeforeRenameForTests(42);
        vrnplat::profileWriteString("dsn", "Server", "new", file);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 42); // it did die at the hook
    EXPECT_EQ(TempFolder::read(file), before);

    // The dead writer's temporary file is cleared by the next writer.
    size_t leftovers = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
        leftovers += entry.path().filename().string().find(".tmp.") != std::string::npos;
    // The child ended after writing its temporary file and before renaming it, so exactly one is
    // there. Without this check, the later search for leftovers would prove nothing.
    EXPECT_EQ(leftovers, 1u);
    ASSERT_EQ(vrnplat::profileWriteString("dsn", "Server", "newer", file), SettingsStatus::Ok);
    for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
        EXPECT_EQ(entry.path().filename().string().find(".tmp."), std::string::npos);
    char buffer[16];
    vrnplat::profileGetString("dsn", "Server", "", buffer, sizeof buffer, file);
    EXPECT_STREQ(buffer, "newer");
}

TEST_F(SettingsStoreTest, ALinkedFileIsChangedThroughItsLink) {
    std::filesystem::create_directory(folder.file("real"));
    std::string real = folder.file("real/odbc.ini");
    TempFolder::write(real, "[dsn]\nServer=a\n");
    std::filesystem::create_symlink(real, folder.file("link.ini"));
    // Renaming a new file onto link.ini would replace the link with a plain file and leave
    // real/odbc.ini as it was, so the writer has to work on the link's target.
    ASSERT_EQ(vrnplat::profileWriteString("dsn", "Server", "b", folder.file("link.ini")), SettingsStatus::Ok);
    EXPECT_TRUE(std::filesystem::is_symlink(folder.file("link.ini")));
    EXPECT_EQ(TempFolder::read(real), "[dsn]\nServer=b\n");
}

TEST_F(SettingsStoreTest, AnUnwritableFolderIsAnErrorNotASilentLoss) {
    if (geteuid() == 0)
        GTEST_SKIP() << "root writes anywhere";
    std::filesystem::create_directory(folder.file("locked"));
    std::string file = folder.file("locked/a.ini");
    ASSERT_EQ(vrnplat::profileWriteString("s", "k", "v", file), SettingsStatus::Ok);
    // The file itself stays writable. What goes is the right to create or rename entries in the
    // folder, which replacing a file by a renamed temporary one needs.
    std::filesystem::permissions(folder.file("locked"), std::filesystem::perms::owner_read |
                                                            std::filesystem::perms::owner_exec);
    EXPECT_EQ(vrnplat::profileWriteString("s", "k", "w", file), SettingsStatus::IoError);
    // Deleting the folder's contents after the test needs the write permission back as well.
    std::filesystem::permissions(folder.file("locked"), std::filesystem::perms::owner_all);
    EXPECT_EQ(TempFolder::read(file), "[s]\nk=v\n");
}

} // namespace

namespace {

// In the double-byte code page 0x5C ('\') and 0x5D (']') can be trail bytes:
// they neither split a key path nor end or spoil a section name, and trail
// bytes are not folded.
TEST_F(SettingsStoreTest, DoubleByteNamesKeepTheirTrailBytes) {
    vrnplat::selectCodePage(vrnplat::CodePage::DoubleByte);
    const SettingsRoot user = SettingsRoot::User;
    const std::string table = "\x95\x5C";   // one character ending in '\'
    const std::string bracket = "\x83\x5D"; // one character ending in ']'
    EXPECT_EQ(vrnplat::settingsWriteValue(user, "SOFTWARE\\" + table, "v", "1"), SettingsStatus::Ok);
    EXPECT_EQ(vrnplat::settingsWriteValue(user, "SOFTWARE\\" + bracket, "v", "2"), SettingsStatus::Ok);
    // The trail byte 0x61 is also the code of 'a'. Were it folded as a letter, this name would
    // equal the one ending in 0x41, 'A', and the read below that expects NotFound would succeed.
    EXPECT_EQ(vrnplat::settingsWriteValue(user, "SOFTWARE\\\x82\x61", "v", "3"), SettingsStatus::Ok);
    Names names;
    EXPECT_EQ(vrnplat::settingsListSubkeys(user, "SOFTWARE", names), SettingsStatus::Ok);
    EXPECT_EQ(names, (Names{table, bracket, "\x82\x61"}));
    std::string value;
    EXPECT_EQ(vrnplat::settingsReadValue(user, "software\\" + bracket, "V", value), SettingsStatus::Ok);
    EXPECT_EQ(value, "2");
    EXPECT_EQ(vrnplat::settingsReadValue(user, "SOFTWARE\\\x82\x41", "v", value), SettingsStatus::NotFound);
    // Here ']' follows a plain letter and is a character of its own, so it is refused in this code
    // page too.
    EXPECT_EQ(vrnplat::settingsWriteValue(user, "SOFTWARE\\a]", "v", "1"), SettingsStatus::Refused);

    // The same two bytes now count as two characters, the second a real ']', so a name accepted
    // above is refused.
    vrnplat::selectCodePage(vrnplat::CodePage::SingleByte);
    EXPECT_EQ(vrnplat::settingsWriteValue(user, "SOFTWARE\\" + bracket, "v", "2"), SettingsStatus::Refused);
}

} // namespace
