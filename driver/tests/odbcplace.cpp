#include "driver/tests/odbcplace.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "server/tests/serverfixture.h"

namespace kes::odbctest {

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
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
    std::ofstream out(dir + "/odbcinst.ini");
    out << "[Kestrion]\nDriver=" << driverPath << "\nThreading=" << threading << "\n";
    if (unloadOnDisconnect)
        out << "DontDLClose=0\n";
}

void OdbcPlace::writeSystemIni(const std::string& text) const {
    std::ofstream(dir + "/odbc.ini") << text;
}

void OdbcPlace::writeUserIni(const std::string& text) const {
    std::ofstream(userIni) << text;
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
