// netping's messages and names, by number. Each text is the program's string
// resource of that number when present, else the default built in here.
#ifndef KES_TOOLS_NETPING_NETPINGTEXTS_H
#define KES_TOOLS_NETPING_NETPINGTEXTS_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace netping {

enum Text : uint32_t {
    kVarnelName = 10001,
    kDefaultBaseDirectory = 10002,
    kVnetCfgFile = 10003,
    kNoVnetCfg = 10004,
    kSqlIniFile = 10005,
    kNoSqlIni = 10006,
    kNoServerNames = 10007,
    kInvalidServer = 10008,
    kQueryKey = 10009,
    kNoAddress = 10010,
    kAddressSyntax = 10011,
    kDriversSection = 10012,
    kWindowTitle = 10013,
    kNotValidDriver = 10014,
    kDriverHadError = 10015,
    kNoMemory = 10016,
    kNotCurrentDriver = 10017,
    kConnectFailed = 10018,
    kConnectSucceeded = 10019,
    kCannotCreateWindow = 10020,
    kCannotRegisterClass = 10021,
    kCloseOrExitFailed = 10022,
    kNoLocalesFile = 10023,
    kNoLocalisationFile = 10024,
    kDriverErrorNumbers = 10025,
    kDriverNotInstalled = 10026,
    kDriverNotLoaded = 10027,
    kWindowCaption = 10028,
    kPingCaption = 10029,
    kExitCaption = 10030,
    kAboutCommandCaption = 10031,
    kAboutCaption = 10032,
    kOkCaption = 10033,
    kUsage = 10034,
};

std::string text(Text number);
std::string_view defaultText(Text number);
std::vector<Text> allTexts();

} // namespace netping

#endif
