// The installation through the client library: start it on a context, log
// on, install over the connection (installer.h), and shut everything down.
#ifndef KES_TOOLS_CPINSTALL_CLIENTINSTALL_H
#define KES_TOOLS_CPINSTALL_CLIENTINSTALL_H

#include <optional>
#include <string>

#include "tools/cpinstall/console.h"
#include "tools/cpinstall/options.h"

namespace cpinstall {

// The exit status: 0 when installed; 255 when the client library could not
// be started; 1 for any other failure.
int installThroughClientLibrary(const InstallerSettings& settings,
                                const std::optional<std::string>& password,
                                const Console& console);

} // namespace cpinstall

#endif
