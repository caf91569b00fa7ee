// The ping tool's work, shared by its window and its terminal mode: find the
// installation and its files, list the servers of the address file, and ping
// one server by loading its transport driver and opening and closing one
// connection through the driver's ipd_* functions.
#ifndef KES_TOOLS_NETPING_NETPING_H
#define KES_TOOLS_NETPING_NETPING_H

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace netping {

struct NetpingSetup {
    std::string baseDirectory;
    std::string language;
    std::string characterSet;
    std::string vnetCfgPath;
    std::string sqlIniPath;
};

// Start-up: the base directory, the locale (a missing locales.dat is told to
// `warn`, and the defaults are used), then vnet.cfg and sql.ini, which must
// exist. On failure the message to show before closing.
struct StartResult {
    std::optional<NetpingSetup> setup;
    std::string failure;
};
StartResult startNetping(const std::function<void(const std::string&)>& warn);

struct PingOutcome {
    bool success = false;
    std::string message;
};

// Pings one server of the address file; the message is the one to show.
PingOutcome pingServer(const NetpingSetup& setup, const std::string& server);

} // namespace netping

#endif
