// cpinstall: installs the catalog stored procedures, on which the driver's
// catalog functions rely, into a Kestrion server: it logs on, asks the server
// for its version, and sends the script that fits it (VRCSP11.SQL into
// vrnsystemprocs, VRCSP492.SQL into master) from the current folder.
//
//   cpinstall [-v] [-P password] [-S server_name] [-U username] [-c terminator]
#include <unistd.h>

#include <string>
#include <vector>

#include "tools/cpinstall/clientinstall.h"
#include "tools/cpinstall/console.h"
#include "tools/cpinstall/cpinstallversion.h"
#include "tools/cpinstall/options.h"
#include "tools/cpinstall/outputtranslation.h"
#include "tools/cpinstall/passwordprompt.h"

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    cpinstall::ParsedCommandLine parsed = cpinstall::parseCommandLine(arguments);
    cpinstall::Console console;
    std::string unknownSet;
    if (!cpinstall::setUpOutputTranslation(console, &unknownSet))
        console.error("Unknown terminal character set '" + unknownSet +
                      "' (VARNEL_TERMINAL_CHARSET); output is not translated");

    if (parsed.kind == cpinstall::ParsedCommandLine::ShowVersion) {
        console.print(std::string(kCpinstallVersionText) + "\n");
        return 1;
    }
    if (parsed.kind == cpinstall::ParsedCommandLine::SyntaxError) {
        std::string program = argc > 0 ? argv[0] : "cpinstall";
        size_t slash = program.rfind('/');
        if (slash != std::string::npos)
            program.erase(0, slash + 1);
        console.printError(cpinstall::usageText(program, parsed.offendingArgument));
        return 255;
    }

    std::optional<std::string> password = parsed.settings.password;
    if (!parsed.settings.passwordOnCommandLine)
        password = cpinstall::promptForPassword(STDIN_FILENO, console);
    return cpinstall::installThroughClientLibrary(parsed.settings, password, console);
}
