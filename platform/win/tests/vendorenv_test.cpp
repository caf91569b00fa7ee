/*
 * Checks the order in which vendorEnvironment() looks for a value (process environment, user
 * settings, machine settings) and the length it cuts values to. The fixture points both settings
 * stores at files in a fresh temporary folder and clears the variables, so each test starts with
 * nothing set. Within the first test the steps build on each other: each one adds a source that
 * outranks those before it, so they can't be reordered.
 */
#include "platform/win/vendorenv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/win/basedir.h"
#include "platform/win/settingsstore.h"
#include "platform/win/tests/tempfolder.h"

namespace {

using vrnplat::SettingsRoot;
using vrnplat::SettingsStatus;

class VendorEnvironmentTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The pointer from getenv() may go stale once the environment changes, so the value is
        // copied before the first unsetenv().
        const char* old = std::getenv("VARNEL");
        // Kept apart from the text so that TearDown() can tell an unset variable from an empty
        // one.
        hadVarnel = old != nullptr;
        if (hadVarnel)
            savedVarnel = old;
        unsetenv("VARNEL");
        unsetenv("VRN_TEST_SETTING");
        // Only the names are set here; the folder is new, so neither file exists until a test
        // writes a value.
        setenv("VARNEL_USER_SETTINGS", folder.file("user.ini").c_str(), 1);
        setenv("VARNEL_MACHINE_SETTINGS", folder.file("machine.ini").c_str(), 1);
    }
    void TearDown() override {
        unsetenv("VARNEL_USER_SETTINGS");
        unsetenv("VARNEL_MACHINE_SETTINGS");
        unsetenv("VRN_TEST_SETTING");
        if (hadVarnel)
            setenv("VARNEL", savedVarnel.c_str(), 1);
        else
            unsetenv("VARNEL");
    }
    TempFolder folder;
    bool hadVarnel = false;
    std::string savedVarnel;
};

TEST_F(VendorEnvironmentTest, ProcessThenUserThenMachine) {
    EXPECT_FALSE(vrnplat::vendorEnvironment("VARNEL").has_value());
    // Set nowhere: the tree the library was loaded from (the build tree has
    // the installed layout, lib/ below the base directory).
    const char* build = std::getenv("KES_BUILD_DIR");
    // Must stop the test, because a path can't be built from a null pointer.
    ASSERT_NE(build, nullptr);
    // canonical() resolves links and dots, so two spellings of one directory compare equal.
    EXPECT_EQ(std::filesystem::canonical(vrnplat::baseDirectory()), std::filesystem::canonical(build));

    ASSERT_EQ(vrnplat::settingsWriteValue(SettingsRoot::Machine, "SOFTWARE\\VARNEL\\Setup", "VARNEL",
                                          "/machine/varnel"),
              SettingsStatus::Ok);
    EXPECT_EQ(vrnplat::vendorEnvironment("VARNEL"), "/machine/varnel");
    EXPECT_EQ(vrnplat::baseDirectory(), "/machine/varnel");

    ASSERT_EQ(vrnplat::settingsWriteValue(SettingsRoot::User, "Environment", "VARNEL", "/user/varnel"),
              SettingsStatus::Ok);
    EXPECT_EQ(vrnplat::vendorEnvironment("varnel"), "/user/varnel"); // value names ignore case

    setenv("VARNEL", "/process/varnel", 1);
    EXPECT_EQ(vrnplat::vendorEnvironment("VARNEL"), "/process/varnel");
    EXPECT_EQ(vrnplat::baseDirectory(), "/process/varnel");

    // An empty process variable counts as unset, so the lookup falls through to the user's value.
    setenv("VARNEL", "", 1);
    EXPECT_EQ(vrnplat::vendorEnvironment("VARNEL"), "/user/varnel");

    // The same key of the other root is not looked at.
    ASSERT_EQ(vrnplat::settingsWriteValue(SettingsRoot::User, "SOFTWARE\\VARNEL\\Setup",
                                          "VRN_TEST_SETTING", "x"),
              SettingsStatus::Ok);
    ASSERT_EQ(vrnplat::settingsWriteValue(SettingsRoot::Machine, "Environment", "VRN_TEST_SETTING", "y"),
              SettingsStatus::Ok);
    // Each value sits under the key that is read only in the other root, so neither is found.
    EXPECT_FALSE(vrnplat::vendorEnvironment("VRN_TEST_SETTING").has_value());
}

TEST_F(VendorEnvironmentTest, ValuesAreCutTo1023Bytes) {
    std::string longValue(2000, 'v');
    setenv("VRN_TEST_SETTING", longValue.c_str(), 1);
    EXPECT_EQ(vrnplat::vendorEnvironment("VRN_TEST_SETTING"), std::string(1023, 'v'));
    // Otherwise the process variable would answer first and the machine value would not be tested.
    unsetenv("VRN_TEST_SETTING");
    ASSERT_EQ(vrnplat::settingsWriteValue(SettingsRoot::Machine, "SOFTWARE\\VARNEL\\Setup",
                                          "VRN_TEST_SETTING", longValue),
              SettingsStatus::Ok);
    EXPECT_EQ(vrnplat::vendorEnvironment("VRN_TEST_SETTING"), std::string(1023, 'v'));
}

} // namespace
