/*
 * Supplies netping's messages, captions, file names and setting names by number. text() asks the
 * string table first and falls back on the built-in table through defaultText(), so callers get a
 * usable string without any resource. allTexts() lists the numbers of that same table, which makes
 * kDefaults the one place where a new text has to be added.
 */
#include "tools/netping/netpingtexts.h"

#include <algorithm>
#include <iterator>

#include "platform/win/stringtable.h"
#include "tools/netping/netpingTexts.h"

namespace netping {
namespace {

struct DefaultText {
    Text number;
    const char* text;
};

// The %s, %d and %ld in these texts are placeholders for values such as server, address, driver
// and library path, so a reworded text must keep their number, order and type. An enumerator
// without a row here would have an empty default and be left out of allTexts().
constexpr DefaultText kDefaults[] = {
    {kVarnelName, "VARNEL"},
    {kDefaultBaseDirectory, "/opt/varnel"},
    {kVnetCfgFile, "ini/vnet.cfg"},
    {kNoVnetCfg, "Cannot find config file 'vnet.cfg'. Check your VARNEL \t\t\t\tenvironment variable"},
    {kSqlIniFile, "ini/sql.ini"},
    {kNoSqlIni, "Cannot find config file 'sql.ini'. Check your VARNEL \t\t\t\tenvironment variable"},
    {kNoServerNames, "Address file has no server names"},
    {kInvalidServer, "Invalid server name selected"},
    {kQueryKey, "QUERY"},
    {kNoAddress, "Cannot read address string for the server"},
    {kAddressSyntax, "Syntax error in the address string for the server"},
    {kDriversSection, "DRIVERS"},
    {kWindowTitle, "Netping"},
    {kNotValidDriver, "The DLL '%s' is not a valid Netlibrary driver"},
    {kDriverHadError, "NetLibrary driver '%s' had an error"},
    {kNoMemory, "Cannot allocate memory"},
    {kNotCurrentDriver, "The DLL '%s' is not a current Netlibrary driver"},
    {kConnectFailed, "Connection to server '%s'(%s) Failed\n\nLoaded Netlibrary driver "
                     "'%s'(%s)\nError String:\n %s"},
    {kConnectSucceeded, "Connection to server '%s'(%s) was successful\n\nLoaded Netlibrary "
                        "driver '%s'(%s)"},
    {kCannotCreateWindow, "Error creating a window(%ld)"},
    {kCannotRegisterClass, "Error registering window class(%ld)"},
    {kCloseOrExitFailed, "Connection to server '%s'(%s) succeeded, but close or exit "
                         "failed\n\nLoaded Netlibrary driver '%s'(%s)\nError String:\n %s"},
    {kNoLocalesFile, "Cannot find the file %s.\nUsing us_english, cp850 as default"},
    {kNoLocalisationFile, "Cannot find localization file '%s'. Check your VARNEL "
                          "\t\t\t\tenvironment variable"},
    {kDriverErrorNumbers, "Netlib driver error: %d, OS error: %d"},
    {kDriverNotInstalled, "NetLibrary driver '%s' is not properly installed"},
    {kDriverNotLoaded, "NetLibrary driver '%s' can't be loaded\nOperating System returned %ld"},
    {kWindowCaption, "NETPING Utility"},
    {kPingCaption, "&Ping"},
    {kExitCaption, "&Exit"},
    {kAboutCommandCaption, "&About"},
    {kAboutCaption, "About Netping"},
    {kOkCaption, "OK"},
    {kUsage, "usage: netping [-v] [server_name]"},
};

} // namespace

// The view points at a string literal and so stays valid for the whole run. An unknown number
// gives an empty view.
std::string_view defaultText(Text number) {
    for (const DefaultText& entry : kDefaults)
        if (entry.number == number)
            return entry.text;
    return {};
}

// Returns a copy, so the caller does not depend on how long the table's storage lives.
std::string text(Text number) {
    if (std::optional<std::string_view> found = vrnplat::findString(netpingTexts(), number))
        return std::string(*found);
    return std::string(defaultText(number));
}

// Keeps the order of the rows in kDefaults.
std::vector<Text> allTexts() {
    std::vector<Text> numbers;
    std::transform(std::begin(kDefaults), std::end(kDefaults), std::back_inserter(numbers),
                   [](const DefaultText& entry) { return entry.number; });
    return numbers;
}

} // namespace netping
