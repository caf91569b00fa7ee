// The unixODBC configuration of a driver test program, in a temporary
// folder: odbcinst.ini naming the driver built here (with its Threading
// level stated), the system and the user odbc.ini, and an address file
// with several kestriond entries. Nothing touches /etc or the home folder.
//
// The installer library keeps values it has read for a while, whatever
// the files say since: a test that gives a data source other settings
// gives it a name of its own.
#ifndef KES_DRIVER_TESTS_ODBCPLACE_H
#define KES_DRIVER_TESTS_ODBCPLACE_H

#include <map>
#include <string>
#include <utility>

namespace kes::odbctest {

struct OdbcPlace {
    std::string dir;        // ODBCSYSINI: odbcinst.ini and the system odbc.ini
    std::string userIni;    // ODBCINI
    std::string driverPath; // the libodsrv32.so of this build

    // odbcinst.ini with the driver "Kestrion" (also its Setup); dontDlClose 0 lets the
    // Driver Manager unload it at every disconnect.
    void writeDriver(int threading = 0, bool unloadOnDisconnect = false) const;
    // Rewrites odbcinst.ini as writeDriver(0) with translation libraries
    // registered: name -> library (empty: registered without one).
    void writeDriverAndTranslators(const std::map<std::string, std::string>& translators) const;
    // Replaces a file's content (sections of data sources).
    void writeSystemIni(const std::string& text) const;
    void writeUserIni(const std::string& text) const;
    std::string systemIni() const;
    std::string userIniText() const;
};

// Creates the place (once) and sets VARNEL, ODBCSYSINI and ODBCINI.
OdbcPlace& odbcPlace();

// The address file: server entry name -> "npsock32,127.0.0.1,PORT".
void writeAddressFile(const std::map<std::string, std::string>& entries);

std::string readFile(const std::string& path);

// Runs a shell command (isql, python3, odbcinst): what it wrote to standard
// output and error, and its exit status (-1 when it did not exit normally).
std::pair<std::string, int> runCommand(const std::string& command);

} // namespace kes::odbctest

#endif
