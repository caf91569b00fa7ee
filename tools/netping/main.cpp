// netping: tests whether a server of the address file (sql.ini) can be reached
// through the transport driver its address names.
//
//   netping                 the window; where none can be shown, the list of servers
//   netping <server>        pings the server in the terminal
//   netping -v              the version
//
// In the terminal a successful ping prints its message on standard output and
// ends with 0; any failure prints the window's message on standard error and
// ends with 1.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/win/dialoghost.h"
#include "tools/common/messageformat.h"
#include "tools/netping/netping.h"
#include "tools/netping/netpingfiles.h"
#include "tools/netping/netpingtexts.h"
#include "tools/netping/netpingversion.h"
#include "tools/netping/netpingwindow.h"

namespace {

void writeLine(FILE* stream, const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

int runInTerminal(const char* server) {
    netping::StartResult start =
        netping::startNetping([](const std::string& warning) { writeLine(stderr, warning); });
    if (!start.setup) {
        writeLine(stderr, start.failure);
        return 1;
    }
    if (server == nullptr) {
        std::vector<std::string> names = netping::readServerNames(start.setup->sqlIniPath);
        if (names.empty()) {
            writeLine(stderr, netping::text(netping::kNoServerNames));
            return 1;
        }
        for (const std::string& name : names)
            writeLine(stdout, name);
        return 0;
    }
    netping::PingOutcome outcome = netping::pingServer(*start.setup, server);
    writeLine(outcome.success ? stdout : stderr, outcome.message);
    return outcome.success ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "-v") == 0) {
        std::string_view version = kNetpingVersionText;
        size_t slash = version.find('/');
        writeLine(stdout, "netping" + std::string(slash == std::string_view::npos
                                                      ? std::string_view()
                                                      : version.substr(slash)));
        return 0;
    }
    if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
        writeLine(stderr, netping::text(netping::kUsage));
        return 2;
    }
    if (argc == 1 && vrnplat::dialogsAvailable()) {
        int result = netping::runNetpingWindow(kNetpingVersionText);
        if (result != vrnplat::kDialogNotShown)
            return result;
        // The window system said yes and then could not show it: say so,
        // and do the work in the terminal.
        writeLine(stderr, kestools::formatMessage(netping::text(netping::kCannotCreateWindow),
                                                  {kestools::decimal(errno)}));
    }
    return runInTerminal(argc == 2 ? argv[1] : nullptr);
}
