/*
 * Builds the folder of ODBC configuration that the tests run in, and runs shell commands for them.
 * The first call of odbcPlace() makes the folder, points the environment at it and writes a driver
 * entry with empty data source files; later calls return the same object. The write methods then
 * replace whole files, so each call discards what an earlier one put there.
 */
#include "driver/tests/odbcplace.h"

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "server/tests/serverfixture.h"

namespace kes::odbctest {

std::pair<std::string, int> runCommand(const std::string& command) {
    std::string out;
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p)
        return {"", -1};
    std::array<char, 512> buffer;
    // A line longer than 511 characters arrives in pieces, which are joined again here.
    while (fgets(buffer.data(), buffer.size(), p))
        out += buffer.data();
    // pclose waits for the command to end; a command killed by a signal gives -1, not an exit
    // code.
    int status = pclose(p);
    return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// A file that cannot be opened reads as "", the same as an empty one.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Files are written whole, as a user's editor would.
static void writeWhole(const std::string& path, const std::string& text) {
    // The temporary stream is closed at the end of this statement, so the text is in the file
    // before the caller goes on.
    std::ofstream(path) << text;
}

OdbcPlace& odbcPlace() {
    static OdbcPlace place = [] {
        OdbcPlace p;
        const test::TestPlace& t = test::testPlace(); // sets VARNEL
        p.dir = t.root + "/odbc";
        std::filesystem::create_directories(p.dir + "/user");
        p.userIni = p.dir + "/user/odbc.ini";
        const char* build = std::getenv("KES_BUILD_DIR");
        p.driverPath = std::string(build ? build : ".") + "/lib/libodsrv32.so";
        // The final 1 replaces values already in the environment, so the user's own ODBC settings
        // do not reach the tests.
        setenv("ODBCSYSINI", p.dir.c_str(), 1);
        setenv("ODBCINI", p.userIni.c_str(), 1);
        p.writeDriver();
        p.writeSystemIni("");
        p.writeUserIni("");
        return p;
    }();
    return place;
}

void OdbcPlace::writeDriver(int threading, bool unloadOnDisconnect) const {
    // The driver library is its own setup library (ConfigDSN).
    std::string text = "[Kestrion]\nDriver=" + driverPath + "\nSetup=" + driverPath + "\nThreading=" + std::to_string(threading) + "\n";
    if (unloadOnDisconnect)
        text += "DontDLClose=0\n";
    writeWhole(dir + "/odbcinst.ini", text);
}

void OdbcPlace::writeDriverAndTranslators(const std::map<std::string, std::string>& translators) const {
    writeDriver(0);
    // Appends, because writeDriver has just rewritten the file; in the other order the translators
    // would be lost.
    std::ofstream out(dir + "/odbcinst.ini", std::ios::app);
    out << "[ODBC Translators]\n";
    for (const auto& [name, library] : translators)
        out << name << "=Installed\n";
    // An empty library leaves a section with its heading and no Translator line.
    for (const auto& [name, library] : translators)
        out << "[" << name << "]\n" << (library.empty() ? "" : "Translator=" + library + "\n");
}

void OdbcPlace::writeSystemIni(const std::string& text) const {
    writeWhole(dir + "/odbc.ini", text);
}

void OdbcPlace::writeUserIni(const std::string& text) const {
    writeWhole(userIni, text);
}

std::string OdbcPlace::systemIni() const {
    return readFile(dir + "/odbc.ini");
}

std::string OdbcPlace::userIniText() const {
    return readFile(userIni);
}

void writeAddressFile(const std::map<std::string, std::string>& entries) {
    std::ofstream out(test::testPlace().base + "/ini/sql.ini");
    for (const auto& [name, address] : entries)
        out << "[" << name << "]\nQUERY=" << address << "\n";
}

} // namespace kes::odbctest
