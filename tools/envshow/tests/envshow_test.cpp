// envshow run as a program, with both settings roots in a temporary folder.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/win/settingsstore.h"
#include "platform/win/vendorenv.h"
#include "tools/common/tests/runprogram.h"

namespace {

using vrnplat::SettingsRoot;

// Gives each test its own temporary folder holding both settings files. A setting can reach the
// program in two ways: setUser and setMachine write it to a file from this process, while an entry
// in env_ is handed to the program as a process variable, so a test chooses the source by choosing
// the way.
class EnvshowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so the pattern must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/envshow-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        env_ = cleanEnvironment();
        env_["VARNEL_USER_SETTINGS"] = (folder_ / "user.ini").string();
        env_["VARNEL_MACHINE_SETTINGS"] = (folder_ / "machine.ini").string();
        // This process writes the settings the program will read.
        setenv("VARNEL_USER_SETTINGS", env_["VARNEL_USER_SETTINGS"].c_str(), 1);
        setenv("VARNEL_MACHINE_SETTINGS", env_["VARNEL_MACHINE_SETTINGS"].c_str(), 1);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    // A failed ASSERT in a helper only leaves the helper: the test is marked as failed but runs
    // on.
    void setUser(const std::string& name, const std::string& value) {
        ASSERT_EQ(vrnplat::settingsWriteValue(SettingsRoot::User, vrnplat::kUserEnvironmentKey,
                                              name, value),
                  vrnplat::SettingsStatus::Ok);
    }
    void setMachine(const std::string& name, const std::string& value) {
        ASSERT_EQ(vrnplat::settingsWriteValue(SettingsRoot::Machine, vrnplat::kMachineSetupKey,
                                              name, value),
                  vrnplat::SettingsStatus::Ok);
    }
    ProgramRun envshow(const std::vector<std::string>& args) {
        return runProgram(ENVSHOW_PROGRAM, args, env_);
    }
    // Binary mode keeps the bytes as written, so the tests can check the exact final newline.
    static std::string read(const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::filesystem::path folder_;
    std::map<std::string, std::string> env_;
};

TEST_F(EnvshowTest, WithoutArgumentsPrintsUsage) {
    ProgramRun run = envshow({});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "Usage: envshow <env-name> [<outputfile>]\n");
    EXPECT_EQ(run.err, "");
}

TEST_F(EnvshowTest, VersionGivesNameAndVersionFields) {
    ProgramRun run = envshow({"-v"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.rfind("envshow/11.0.2/P/", 0), 0u) << run.out;
    EXPECT_EQ(run.out.back(), '\n');
    EXPECT_EQ(run.out.find("Kestrion"), std::string::npos) << "the product name precedes the first '/'";
}

// The sources are filled from the weakest to the strongest and the earlier ones stay set, so each
// new result shows that one source wins over those below it.
TEST_F(EnvshowTest, LooksUpProcessThenUserThenMachine) {
    setMachine("VARNEL", "/machine/varnel");
    EXPECT_EQ(envshow({"VARNEL"}).out, "/machine/varnel");

    setUser("VARNEL", "/user/varnel");
    EXPECT_EQ(envshow({"VARNEL"}).out, "/user/varnel");

    env_["VARNEL"] = "/process/varnel";
    ProgramRun run = envshow({"VARNEL"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "/process/varnel") << "no newline on standard output";
    EXPECT_EQ(run.err, "");

    // Names compare as in the settings store, without regard to case.
    setUser("Lc_All", "us_english");
    EXPECT_EQ(envshow({"LC_ALL"}).out, "us_english");
}

TEST_F(EnvshowTest, NameSetNowhereGivesEmptyValue) {
    ProgramRun run = envshow({"NOT_SET_ANYWHERE"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");

    run = envshow({"NOT_SET_ANYWHERE", (folder_ / "empty.txt").string()});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(read(folder_ / "empty.txt"), "\n");
}

TEST_F(EnvshowTest, OutputFileGetsValueAndNewlineAndIsTruncated) {
    setUser("VARNEL", "/opt/varnel");
    std::filesystem::path out = folder_ / "out.txt";
    // The old content is longer than the new, so leftover bytes would show if the file were opened
    // without truncation.
    std::ofstream(out) << "an older and much longer content\nsecond line\n";
    ProgramRun run = envshow({"VARNEL", out.string()});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(read(out), "/opt/varnel\n");
}

// Opening creates a missing file but not a missing folder, so the open fails with ENOENT, and the
// message must carry both the path and the system's reason.
TEST_F(EnvshowTest, OutputFileThatCannotBeCreatedIsReported) {
    setUser("VARNEL", "/opt/varnel");
    ProgramRun run = envshow({"VARNEL", (folder_ / "no-such-folder" / "out.txt").string()});
    EXPECT_NE(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("out.txt"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("No such file or directory"), std::string::npos) << run.err;
}

TEST_F(EnvshowTest, FullOutputIsReported) {
    // A value that cannot be written is a failure, not a silent success.
    env_["VARNEL"] = "/opt/varnel";
    // /dev/full opens normally and fails each write with ENOSPC, so this reaches the write error
    // and not the create error tested above.
    ProgramRun run = envshow({"VARNEL", "/dev/full"});
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.err.find("No space left on device"), std::string::npos) << run.err;
}

// The program's main writes the value it gets in full, so the limit checked here comes from the
// settings code beneath it: 1500 bytes go in, 1023 come out.
TEST_F(EnvshowTest, LongValuesAreCutTo1023Bytes) {
    setMachine("LONG", std::string(1500, 'x'));
    EXPECT_EQ(envshow({"LONG"}).out, std::string(1023, 'x'));
}

} // namespace
