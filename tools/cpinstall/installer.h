// Installing the catalog procedures over a logged-on server session: ask the
// server's version, choose the script and the database that fit it, and send
// the script batch by batch.
#ifndef KES_TOOLS_CPINSTALL_INSTALLER_H
#define KES_TOOLS_CPINSTALL_INSTALLER_H

#include <optional>
#include <string>

#include "tools/cpinstall/console.h"

namespace cpinstall {

// What the installer needs of a server connection.
class ServerSession {
public:
    virtual ~ServerSession() = default;
    // Sends a language command and reads all its results; false when the
    // command failed or returned rows (its own failures are reported).
    virtual bool sendCommand(const std::string& command) = 0;
    // The first column of the last row of "select @@version"; nothing on
    // failure.
    virtual std::optional<std::string> queryVersion() = 0;
};

// The whole installation; true when the script was sent to its end. The
// script is opened in `scriptFolder` (the current folder by default).
bool installCatalogProcedures(ServerSession& session, const std::string& terminator,
                              const Console& console, const std::string& scriptFolder = "");

} // namespace cpinstall

#endif
