/*
 * Checks how modules are found by name and how failures are reported, using real shared libraries.
 * VARNEL points at the base folder inside a fresh temporary folder unless a test redirects it.
 * Libraries are put in place by copying one small test library, so modulePath tells which copy was
 * picked. Handles from successful loads collect in loaded, and teardown unloads them before it
 * deletes the folder. Error number and text are read right after the call they describe.
 */
#include "platform/win/module.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

using vrnplat::Module;

class ModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* build = std::getenv("KES_BUILD_DIR");
        ASSERT_NE(build, nullptr);
        buildLib = fs::path(build) / "lib";
        // modulePath is compared with this path as text, so links and relative parts are resolved
        // first; canonical also throws if the library does not exist.
        testLibrary = fs::canonical(buildLib / "libvrnmodtest.so");
        // mkdtemp replaces the six X characters in place, so the pattern must be a writable array.
        char pattern[] = "/tmp/vrnmodule-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        fs::create_directories(dir / "base" / "lib");
        const char* old = std::getenv("VARNEL");
        if (old != nullptr)
            savedVarnel = old;
        setenv("VARNEL", (dir / "base").c_str(), 1);
    }
    void TearDown() override {
        // Several entries may stand for one library: the first test loads the same file five
        // times, and one unload matches each load.
        for (Module* m : loaded)
            vrnplat::unloadModule(m);
        if (savedVarnel.empty())
            unsetenv("VARNEL");
        else
            setenv("VARNEL", savedVarnel.c_str(), 1);
        fs::remove_all(dir);
    }

    // A failed load returns null and is not recorded, so teardown gets only real handles.
    Module* load(const char* name) {
        Module* m = vrnplat::loadModule(name);
        if (m != nullptr)
            loaded.push_back(m);
        return m;
    }
    // Gives -1 when the function is missing, which cannot be mistaken for the expected 42.
    int answerOf(Module* m) {
        auto answer = reinterpret_cast<int (*)()>(vrnplat::findFunction(m, "vrnModTestAnswer"));
        return answer == nullptr ? -1 : answer();
    }

    fs::path buildLib;
    fs::path testLibrary;
    fs::path dir;
    std::string savedVarnel;
    std::vector<Module*> loaded;
};

TEST_F(ModuleTest, WindowsStyleNamesFindTheLibraryInAnyCase) {
    // The parent of the build's lib folder becomes the base, so base/lib is the folder that holds
    // libvrnmodtest.so.
    setenv("VARNEL", buildLib.parent_path().c_str(), 1);
    for (const char* name : {"VRNMODTEST.DLL", "vrnmodtest", "VrnModTest.Dll", "libvrnmodtest.so"}) {
        Module* m = load(name);
        ASSERT_NE(m, nullptr) << name << ": " << vrnplat::lastModuleErrorText();
        EXPECT_EQ(answerOf(m), 42) << name;
        EXPECT_EQ(vrnplat::modulePath(m), testLibrary.string()) << name;
        EXPECT_EQ(vrnplat::lastModuleErrorNumber(), 0);
    }
    Module* byPath = load(testLibrary.c_str());
    ASSERT_NE(byPath, nullptr);
    EXPECT_EQ(answerOf(byPath), 42);
}

TEST_F(ModuleTest, MissingLibrariesAndFunctionsReportTextAndNumber) {
    EXPECT_EQ(load("NOSUCHMODULE.DLL"), nullptr);
    EXPECT_EQ(vrnplat::lastModuleErrorNumber(), ENOENT);
    EXPECT_NE(std::string(vrnplat::lastModuleErrorText()).find("NOSUCHMODULE.DLL"),
              std::string::npos);

    EXPECT_EQ(load((dir / "absent.so").c_str()), nullptr);
    EXPECT_EQ(vrnplat::lastModuleErrorNumber(), ENOENT);

    // The unnamed stream is destroyed at the end of this statement, so the text is on disk before
    // the load. JUNK does match libjunk.so, hence ENOEXEC for a file that was found but is no
    // library, not ENOENT.
    std::ofstream(dir / "base" / "lib" / "libjunk.so") << "not a library";
    EXPECT_EQ(load("JUNK"), nullptr);
    EXPECT_EQ(vrnplat::lastModuleErrorNumber(), ENOEXEC);
    EXPECT_STRNE(vrnplat::lastModuleErrorText(), "");

    Module* m = load(testLibrary.c_str());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(vrnplat::findFunction(m, "ipd_err_string"), nullptr);
    EXPECT_EQ(vrnplat::lastModuleErrorNumber(), ESRCH);
    EXPECT_NE(std::string(vrnplat::lastModuleErrorText()).find("ipd_err_string"), std::string::npos);
}

TEST_F(ModuleTest, SearchesBaseLibThenBesideTheLoaderThenTheLoaderPath) {
    // The base directory's lib/ wins over the loader's path, which also has it.
    fs::copy_file(testLibrary, dir / "base" / "lib" / "libvrnmodtest.so.1");
    Module* fromBase = load("VRNMODTEST");
    ASSERT_NE(fromBase, nullptr) << vrnplat::lastModuleErrorText();
    EXPECT_EQ(vrnplat::modulePath(fromBase), (dir / "base" / "lib" / "libvrnmodtest.so.1").string());

    // A library in a folder of its own finds its neighbour, whatever the case
    // of the neighbour's file name; the test program, elsewhere, does not.
    fs::create_directories(dir / "drivers");
    fs::copy_file(testLibrary, dir / "drivers" / "libloader.so");
    fs::copy_file(testLibrary, dir / "drivers" / "Sibling.so");
    Module* loader = load((dir / "drivers" / "libloader.so").c_str());
    ASSERT_NE(loader, nullptr) << vrnplat::lastModuleErrorText();
    // The call has to come from code inside libloader.so, because the folder searched is that of
    // the calling module; going through the exported function makes it drivers/.
    auto loadFromThere =
        reinterpret_cast<Module* (*)(const char*)>(vrnplat::findFunction(loader, "vrnModTestLoad"));
    ASSERT_NE(loadFromThere, nullptr);
    Module* sibling = loadFromThere("SIBLING.DLL");
    ASSERT_NE(sibling, nullptr) << vrnplat::lastModuleErrorText();
    // This handle did not come through load(), so it is recorded by hand for teardown.
    loaded.push_back(sibling);
    EXPECT_EQ(vrnplat::modulePath(sibling), (dir / "drivers" / "Sibling.so").string());
    EXPECT_EQ(answerOf(sibling), 42);
    // Sibling.so is already loaded in the process by now; the name must still fail when asked for
    // from the test program.
    EXPECT_EQ(load("SIBLING.DLL"), nullptr);
    EXPECT_EQ(vrnplat::lastModuleErrorNumber(), ENOENT);

    // A folder and a Windows-style file name: the module in that folder only.
    Module* inFolder = load((dir / "drivers" / "SIBLING.DLL").c_str());
    ASSERT_NE(inFolder, nullptr) << vrnplat::lastModuleErrorText();
    EXPECT_EQ(vrnplat::modulePath(inFolder), (dir / "drivers" / "Sibling.so").string());
    EXPECT_EQ(load((dir / "base" / "SIBLING.DLL").c_str()), nullptr);
    EXPECT_EQ(vrnplat::lastModuleErrorNumber(), ENOENT);

    // A versioned file name is a file name, found on the loader's path.
    Module* versioned = load("libvrnmodtest.so.1");
    ASSERT_NE(versioned, nullptr) << vrnplat::lastModuleErrorText();
    EXPECT_EQ(answerOf(versioned), 42);
}

TEST_F(ModuleTest, PathOfTheModuleContainingAnAddress) {
    std::string own = vrnplat::modulePathContaining(reinterpret_cast<const void*>(&vrnplat::loadModuleBeside));
    EXPECT_EQ(fs::path(own).filename(), "libvrnplat.so.1");
    EXPECT_EQ(fs::path(own).parent_path(), fs::canonical(buildLib));

    // A static variable lies in the program's own image; a local one would be on the stack, which
    // belongs to no module.
    static int inProgram;
    EXPECT_EQ(vrnplat::modulePathContaining(&inProgram), fs::canonical("/proc/self/exe").string());

    EXPECT_EQ(vrnplat::modulePathContaining(nullptr), "");
}

} // namespace
