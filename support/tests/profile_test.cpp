// The profile routes against the real installer library of unixODBC, with
// every file in a temporary folder: ODBCSYSINI and ODBCINI point there (the
// installer keeps the paths it first sees, so the whole program shares one
// folder), and so do the settings-store files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/nxini.h"
#include "support/ntprofile.h"
#include "support/tests/errorscope.h"

namespace {

namespace fs = std::filesystem;

// Set once before the first test; the paths the tests build start from it.
std::string folder;

std::string file(const std::string& name) { return folder + "/" + name; }

// A file that is absent reads as "<missing>" and an empty one as "", so comparing two snapshots
// also reveals that a file was created or removed.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return "<missing>";
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// Google Test runs SetUp once before the first test and TearDown once after the last, so the tests
// share these files and see what earlier ones wrote. Each test therefore uses its own section
// names or checks only what it wrote itself.
class ProfileFolder : public ::testing::Environment {
public:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "profileXXXXXX").string();
        // mkdtemp replaces the six X characters in place, which is why the pattern is a writable
        // string and not a literal.
        folder = ::mkdtemp(pattern.data());
        // Threading=0 is the value later tests look for to tell that a read came from this file
        // and not from a settings store.
        writeFile(file("odbcinst.ini"), "[ODBC]\nTrace=No\n\n[Kestrion]\nDescription=Kestrion test driver\n"
                                        "Driver=/nonexistent/libodsrv32.so\nThreading=0\n");
        writeFile(file("odbc.ini"), "");
        ::setenv("ODBCSYSINI", folder.c_str(), 1);
        ::setenv("ODBCINI", file("odbc.ini").c_str(), 1);
        ::setenv("HOME", folder.c_str(), 1);
        ::setenv("VARNEL_USER_SETTINGS", file("user-settings.ini").c_str(), 1);
        ::setenv("VARNEL_MACHINE_SETTINGS", file("machine-settings.ini").c_str(), 1);
    }
    void TearDown() override { fs::remove_all(folder); }
};

// The initializer registers the folder before main runs. Google Test owns the object and deletes
// it, so nothing here may.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new ProfileFolder);

// Reads a value or a name list into a buffer with one extra '#' byte behind it, which exposes a
// write past size. The result is cut by the returned length and not at the first null, because
// lists contain nulls.
std::string get(const char* section, const char* key, const char* fallback, const char* fileName,
                uint32_t size = 256) {
    std::vector<char> buffer(size + 1, '#');
    uint32_t n = ntGetProfileString(section, key, fallback, buffer.data(), size, fileName);
    EXPECT_EQ(buffer[size], '#') << "written past the buffer";
    return std::string(buffer.data(), n);
}

// The list read back as names.
std::vector<std::string> names(const char* section, const char* fileName) {
    // A null key asks for the key names and a null section for the section names. Each name ends
    // with a null, so "alpha\0beta\0" splits into two names and the last null adds no empty one.
    std::string list = get(section, nullptr, "", fileName, 4096);
    std::vector<std::string> out;
    std::stringstream in(list);
    for (std::string name; std::getline(in, name, '\0');)
        out.push_back(name);
    return out;
}

// Collects what a shell command prints. If the pipe cannot be opened the result is empty, so a
// test that expects some text in it fails.
std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char chunk[512];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0)
        out.append(chunk, n);
    ::pclose(pipe);
    return out;
}

// Writes through the installer library and then asks the odbcinst tool, a process of its own, to
// confirm it. The tool finds the same files through the inherited environment variables. The three
// spellings of the file name show that only its last part counts, in either case.
TEST(Profile, DataSourceWrittenThroughTheInstallerIsListedByUnixOdbc) {
    ErrorScope errors;
    // Fatal, because without the installer the writes would land in the settings store and the
    // tool would not see them.
    ASSERT_EQ(loadOdbcInst(), 1);
    ASSERT_EQ(ntWriteProfileString("SalesDSN", "Driver", "Kestrion", "ODBC.INI"), NX_OK);
    ASSERT_EQ(ntWriteProfileString("SalesDSN", "Server", "srv1", "odbc.ini"), NX_OK);
    ASSERT_EQ(ntWriteProfileString("SalesDSN", "Database", "sales", "/any/folder/Odbc.Ini"), NX_OK);
    EXPECT_EQ(get("SalesDSN", "Server", "none", "ODBC.INI"), "srv1");
    EXPECT_EQ(get("SalesDSN", "Missing", "dflt", "ODBC.INI"), "dflt");
    EXPECT_EQ(names("SalesDSN", "ODBC.INI"), (std::vector<std::string>{"Driver", "Server", "Database"}));

    std::string listed = run("odbcinst -q -s 2>&1");
    EXPECT_NE(listed.find("[SalesDSN]"), std::string::npos) << listed;
    std::string shown = run("odbcinst -q -s -n SalesDSN 2>&1");
    EXPECT_NE(shown.find("Server=srv1"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Database=sales"), std::string::npos) << shown;

    // An empty value deletes the key; a null key the data source.
    ASSERT_EQ(ntWriteProfileString("SalesDSN", "Database", "", "ODBC.INI"), NX_OK);
    EXPECT_EQ(get("SalesDSN", "Database", "gone", "ODBC.INI"), "gone");
    ASSERT_EQ(ntWriteProfileString("SalesDSN", nullptr, nullptr, "ODBC.INI"), NX_OK);
    listed = run("odbcinst -q -s 2>&1");
    // The section must be gone for the tool as well, not just for this process.
    EXPECT_EQ(listed.find("[SalesDSN]"), std::string::npos) << listed;
    EXPECT_EQ(errors.list.count, 0u);
}

// The route is picked by the last path component, ignoring case and accepting both kinds of slash,
// so the four spellings read the same installer file.
TEST(Profile, DriverSettingsComeFromOdbcinstIni) {
    ErrorScope errors;
    for (const char* name : {"ODBCINST.INI", "odbcinst.ini", "/etc/odbcinst.ini", "C:\\WINDOWS\\odbcinst.ini"})
        EXPECT_EQ(get("Kestrion", "Threading", "x", name), "0") << name;
    EXPECT_EQ(names("Kestrion", "ODBCINST.INI"), (std::vector<std::string>{"Description", "Driver", "Threading"}));
    // A name that only ends like a routed one is a file of its own.
    EXPECT_EQ(get("Kestrion", "Threading", "x", file("myodbcinst.ini").c_str()), "x");
}

// When the installer library cannot be loaded, ODBC.INI is kept in the user settings and
// ODBCINST.INI in the machine settings. Reads follow the same route, so a value written there is
// found again.
TEST(Profile, FallbackWithoutTheInstaller) {
    ErrorScope errors;
    ntSetInstallerLibraryName("libnosuchinstaller.so.9");
    EXPECT_EQ(loadOdbcInst(), 0);
    // Taken before the writes, to show that the real odbc.ini is not touched by the fallback.
    std::string odbcIni = slurp(file("odbc.ini"));
    ASSERT_EQ(ntWriteProfileString("FallbackDSN", "Server", "srv2", "ODBC.INI"), NX_OK);
    EXPECT_EQ(get("FallbackDSN", "Server", "none", "ODBC.INI"), "srv2");
    ASSERT_EQ(ntWriteProfileString("Kestrion", "Threading", "1", "ODBCINST.INI"), NX_OK);
    EXPECT_EQ(get("Kestrion", "Threading", "x", "odbcinst.ini"), "1");
    // Null brings the default library back. The name is shared by the whole program, so leaving it
    // changed would send later tests down the fallback route.
    ntSetInstallerLibraryName(nullptr);

    EXPECT_EQ(slurp(file("odbc.ini")), odbcIni);
    EXPECT_NE(slurp(file("user-settings.ini")).find("FallbackDSN"), std::string::npos);
    EXPECT_NE(slurp(file("machine-settings.ini")).find("Kestrion"), std::string::npos);
    // The installer is back: the real odbcinst.ini still says 0.
    EXPECT_EQ(get("Kestrion", "Threading", "x", "odbcinst.ini"), "0");
    EXPECT_EQ(errors.list.count, 0u);
}

// CONTROL.INI is stored in the user settings under a section prefixed with "Control Panel\", while
// a name that matches no route is an ordinary file at the given path.
TEST(Profile, ControlPanelAndFiles) {
    ErrorScope errors;
    ASSERT_EQ(ntWriteProfileString("Colors", "Window", "255 255 255", "control.ini"), NX_OK);
    EXPECT_EQ(get("Colors", "Window", "", "CONTROL.INI"), "255 255 255");
    EXPECT_NE(slurp(file("user-settings.ini")).find("Control Panel\\Colors"), std::string::npos);

    char name[256];
    std::snprintf(name, sizeof name, "%s/MyApp.ini", folder.c_str());
    const std::string given = name;
    ASSERT_EQ(ntWriteProfileString("Main", "Width", "640", name), NX_OK);
    EXPECT_EQ(name, given); // never upper-cased in place
    EXPECT_TRUE(fs::exists(file("MyApp.ini")));
    // Section and key are matched without regard to case.
    EXPECT_EQ(get("main", "WIDTH", "0", name), "640");
    // A null value deletes the key, so the next read returns its fallback.
    ASSERT_EQ(ntWriteProfileString("Main", "Width", nullptr, name), NX_OK);
    EXPECT_EQ(get("Main", "Width", "0", name), "0");
}

// The file route and the settings-store route must cut lists and values in the same way, so both
// run through the same checks.
TEST(Profile, ListsAndBufferSizes) {
    ErrorScope errors;
    for (const char* route : {"lists.ini", "CONTROL.INI"}) {
        // The plain file needs a full path, whereas CONTROL.INI stays a bare name so that it is
        // routed.
        std::string path = std::string(route) == "lists.ini" ? file(route) : route;
        const char* f = path.c_str();
        ASSERT_EQ(ntWriteProfileString("L", "alpha", "1", f), NX_OK);
        ASSERT_EQ(ntWriteProfileString("L", "beta", "2", f), NX_OK);
        // This value is longer than the 100-byte buffer of the listing below, yet the list must
        // hold just the key names.
        ASSERT_EQ(ntWriteProfileString("L", "gamma", std::string(600, 'g').c_str(), f), NX_OK);
        ASSERT_EQ(ntWriteProfileString("L", "delta", "4", f), NX_OK);

        // The length is passed because the literal contains nulls: 6 + 5 + 6 + 6 = 23, counting
        // the null after each name.
        const std::string whole("alpha\0beta\0gamma\0delta\0", 23);
        EXPECT_EQ(get("L", nullptr, "", f, 100), whole) << route;
        std::vector<char> buffer(12, '#');
        // An empty key lists the names just as a null one does. A list cut short ends with two
        // nulls, so of 10 bytes 8 hold text, "alpha", a null and "be", and 8 is returned.
        EXPECT_EQ(ntGetProfileString("L", "", "", buffer.data(), 10, f), 8u) << route;
        EXPECT_EQ(std::string(buffer.data(), 10), std::string("alpha\0be\0\0", 10)) << route;
        buffer.assign(4, '#');
        // Starting at buffer + 1 leaves a '#' on either side. With size 1 only the closing null
        // fits, and the length is 0.
        EXPECT_EQ(ntGetProfileString("L", nullptr, "", buffer.data() + 1, 1, f), 0u);
        EXPECT_EQ(std::string(buffer.data(), 3), std::string("#\0#", 3)) << route;
        EXPECT_EQ(ntGetProfileString("L", nullptr, "", buffer.data() + 1, 0, f), 0u);
        EXPECT_EQ(ntGetProfileString("L", "alpha", "", buffer.data() + 1, 1, f), 0u);
        EXPECT_EQ(buffer[0], '#');
        EXPECT_EQ(buffer[2], '#');

        std::string longValue(3000, 'v');
        ASSERT_EQ(ntWriteProfileString("L", "long", longValue.c_str(), f), NX_OK);
        EXPECT_EQ(get("L", "long", "dflt", f, 4000), longValue) << route;
        // One byte goes to the terminator, so size 11 yields 10 characters.
        EXPECT_EQ(get("L", "long", "dflt", f, 11), "vvvvvvvvvv") << route;
        std::vector<std::string> sections = names(nullptr, f);
        EXPECT_NE(std::find(sections.begin(), sections.end(), std::string("L")), sections.end()) << route;
    }
    EXPECT_EQ(errors.list.count, 0u);
}

// Line breaks, brackets or an equals sign in the wrong place would add lines or sections to an ini
// file, and an empty section with a null key would remove far too much. Such calls must fail on
// each route and leave the watched files byte for byte as they were.
TEST(Profile, InjectionIsRefusedOnEveryRoute) {
    const std::string app = file("inject.ini");
    ASSERT_EQ(ntWriteProfileString("Keep", "k", "v", app.c_str()), NX_OK);
    ASSERT_EQ(ntWriteProfileString("Keep", "k", "v", "CONTROL.INI"), NX_OK);
    ASSERT_EQ(ntWriteProfileString("KeepDSN", "k", "v", "ODBC.INI"), NX_OK);
    const std::vector<std::string> watched = {file("odbc.ini"), file("odbcinst.ini"), file("user-settings.ini"),
                                              file("machine-settings.ini"), app};
    // Taken after the entries above are written, so that losing one of them shows up as a
    // difference.
    std::map<std::string, std::string> before;
    for (const std::string& path : watched)
        before[path] = slurp(path);

    const struct {
        const char* section;
        const char* key;
        const char* value;
    } attempts[] = {
        {"DSN", "Server", "x\nDriver=/tmp/evil.so"},
        {"DSN", "Server", "x\r[Evil]"},
        {"DSN]\n[Evil", "k", "v"},
        {"a]b", "k", "v"},
        {"a\nb", "k", "v"},
        {"DSN", "Driver=/tmp/evil.so", "v"},
        {"DSN", "k\nx", "v"},
        {"DSN", "[Evil]", "v"},
        {"", nullptr, nullptr},     // would delete every data source
        {nullptr, nullptr, nullptr},
        {"", "k", "v"},
    };
    for (const char* route : {"ODBC.INI", "ODBCINST.INI", "CONTROL.INI", app.c_str()}) {
        // Without the installer the two ODBC routes lead to the settings store, so the refusal is
        // checked on that path too.
        for (bool withInstaller : {true, false}) {
            ntSetInstallerLibraryName(withInstaller ? nullptr : "libnosuchinstaller.so.9");
            for (const auto& a : attempts) {
                // A new list for each attempt, so that the number read below cannot be left over
                // from an earlier one.
                ErrorScope errors;
                EXPECT_EQ(ntWriteProfileString(a.section, a.key, a.value, route), NX_ERROR)
                    << route << " " << (a.section ? a.section : "(null)");
                EXPECT_EQ(errors.lastNumber(), 2718);
                // The message must not repeat the refused text.
                EXPECT_EQ(errors.lastText().find("evil"), std::string::npos);
            }
        }
    }
    ntSetInstallerLibraryName(nullptr);
    for (const std::string& path : watched)
        EXPECT_EQ(slurp(path), before[path]) << path;
    EXPECT_EQ(get("KeepDSN", "k", "", "ODBC.INI"), "v");
}

TEST(Profile, NxIni) {
    NxIni ini;
    {
        // The inner scope ends before the second ErrorScope is made, so that this one's destructor
        // cannot take away the list of the other.
        ErrorScope errors;
        char buffer[16];
        // On a closed file a read still succeeds with the default, but it records error 2717.
        EXPECT_EQ(ini.getEntry("S", "k", buffer, sizeof buffer, "dflt"), NX_OK);
        EXPECT_STREQ(buffer, "dflt");
        EXPECT_EQ(errors.lastNumber(), 2717);
        EXPECT_EQ(errors.lastText(), "Initialization file is not open.");
        int16_t number = 0;
        EXPECT_EQ(ini.getEntry("S", "k", &number, 7), NX_OK);
        EXPECT_EQ(number, 7);
        // Writing and deleting have no default to fall back on, so they fail. Together with the
        // two reads that makes four errors.
        EXPECT_EQ(ini.writeEntry("S", "k", "v"), NX_ERROR);
        EXPECT_EQ(ini.deleteEntry("S", "k"), NX_ERROR);
        EXPECT_EQ(errors.list.count, 4u);
    }
    ErrorScope errors;
    const std::string path = file("nxini.ini");
    ASSERT_EQ(ini.deleteEntry("S", "k"), NX_ERROR); // still closed
    // Drops the error just provoked, so that the count of 0 checked further down covers only the
    // open file.
    errors.list.clear();
    ASSERT_EQ(ini.open(path.c_str()), NX_OK);
    // Opening does not create the file, and deleting from a file that does not exist counts as
    // success.
    EXPECT_EQ(ini.deleteEntry("S", "k"), NX_OK);
    EXPECT_FALSE(fs::exists(path)); // no file, nothing to delete, nothing created
    ASSERT_EQ(ini.writeEntry("S", "n", "1234"), NX_OK);
    ASSERT_EQ(ini.writeEntry("S", "amp", "&5"), NX_OK);
    ASSERT_EQ(ini.writeEntry("S", "wide", "70000"), NX_OK);
    ASSERT_EQ(ini.writeEntry("S", "bad", "12x"), NX_OK);
    int16_t number = 0;
    EXPECT_EQ(ini.getEntry("S", "n", &number, -1), NX_OK);
    EXPECT_EQ(number, 1234);
    // The value "&5" gives the default without recording an error, unlike "12x" below.
    EXPECT_EQ(ini.getEntry("S", "amp", &number, -1), NX_OK);
    EXPECT_EQ(number, -1);
    EXPECT_EQ(ini.getEntry("S", "missing", &number, 9), NX_OK);
    EXPECT_EQ(number, 9);
    EXPECT_EQ(ini.getEntry("S", "wide", &number, -1), NX_OK);
    // Only the low 16 bits are kept: 70000 - 65536 = 4464, and no error is recorded.
    EXPECT_EQ(number, static_cast<int16_t>(70000 & 0xFFFF));
    EXPECT_EQ(errors.list.count, 0u);
    // Text after the digits makes the call fail with error 2702, but the output still receives the
    // default.
    EXPECT_EQ(ini.getEntry("S", "bad", &number, 3), NX_ERROR);
    EXPECT_EQ(number, 3);
    EXPECT_EQ(errors.lastNumber(), 2702);
    ASSERT_EQ(ini.deleteEntry("S", "n"), NX_OK);
    char text[8];
    ini.getEntry("S", "n", text, sizeof text, "gone");
    EXPECT_STREQ(text, "gone");
    ASSERT_EQ(ini.close(), NX_OK);
    EXPECT_FALSE(ini.isOpen());
}

// "on" and "true" count as true, as do "T" and "1", and "on" is accepted in mixed case. "yes" and
// the incomplete "o" are false, as are an empty and a null string.
TEST(Profile, IsTrueStr) {
    const std::pair<const char*, int> cases[] = {{"on", 1}, {"ON", 1}, {"oN", 1}, {"Off", 0}, {"true", 1},
                                                 {"T", 1},  {"1", 1},  {"0", 0},  {"", 0},    {"yes", 0},
                                                 {"o", 0}};
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(isTrueStr(text), expected) << text;
    EXPECT_EQ(isTrueStr(nullptr), 0);
}

} // namespace
