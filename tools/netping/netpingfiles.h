// The files netping reads below the base directory: the locale map
// (locales/locales.dat), the address file (ini/sql.ini), the driver list
// (ini/vnet.cfg) and the drivers' localisation files
// (locales/<language>/<character set>/<driver>.loc).
#ifndef KES_TOOLS_NETPING_NETPINGFILES_H
#define KES_TOOLS_NETPING_NETPINGFILES_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace netping {

// The VARNEL setting (process, user or machine settings), else the default.
std::string findBaseDirectory();

struct LocaleChoice {
    std::string language = "us_english";
    std::string characterSet = "cp850";
    bool fileFound = false;
};

// The LC_ALL setting, else LANG (each looked up like VARNEL); empty when
// neither is set.
std::string localeSetting();

// In the first section whose name begins with "NT", the line
// "locale = <name>, <language>, <character set>" whose name equals
// `localeName`; without one, a name of the UTF-8 codeset ("de_DE.UTF-8",
// "C.utf8") means utf8 in the language of the line named without the codeset
// ("de_DE"), else of the "default" line; any other name the line named
// "default"; else the defaults.
LocaleChoice readLocales(const std::string& localesPath, const std::string& localeName);

// The section names of the address file (read up to 2048 bytes).
std::vector<std::string> readServerNames(const std::string& sqlIniPath);

struct ServerAddress {
    enum Status { Ok, Missing, SyntaxError } status = Missing;
    std::string driver;  // the library to load
    std::string address; // the driver's address string
};

// The server's QUERY entry: "<driver>,<address>", or "<entry>;" naming
// another entry of the same section that holds it (followed once).
ServerAddress readServerAddress(const std::string& sqlIniPath, const std::string& server,
                                const std::string& queryKey);

// The value of `key` in `section`, or nothing when the key is absent.
std::optional<std::string> readProfileValue(const std::string& path, const std::string& section,
                                            const std::string& key);

// The text that the localisation file gives the driver's error code (section
// "[<driver name>]", compared without regard to case), with the operating
// system's code in place of "%1"; nothing when the file or the code is not
// there.
std::optional<std::string> localisedDriverError(const std::string& locPath,
                                                const std::string& driverName,
                                                int32_t driverCode, int32_t osCode);

bool fileExists(const std::string& path);

} // namespace netping

#endif
