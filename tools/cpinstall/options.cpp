/*
 * Turns the argument list into settings, a request for the version or a syntax error, in two
 * passes. The first pass looks only for "-v"; the second reads the options in order and stops at
 * the first argument that is not one. An error ends the parsing at once and keeps the argument to
 * blame, which usageText() later puts into the usage message.
 */
#include "tools/cpinstall/options.h"

#include "tools/common/messageformat.h"
#include "tools/cpinstall/cpinstalltexts.h"

namespace cpinstall {

ParsedCommandLine parseCommandLine(const std::vector<std::string>& arguments) {
    ParsedCommandLine parsed;
    // A pass of its own, so that "-x -v" shows the version although -x is unknown.
    for (const std::string& argument : arguments)
        if (argument.compare(0, 2, "-v") == 0) {
            parsed.kind = ParsedCommandLine::ShowVersion;
            return parsed;
        }

    auto syntaxError = [&](const std::string& argument) {
        parsed.kind = ParsedCommandLine::SyntaxError;
        parsed.offendingArgument = argument;
        return parsed;
    };
    InstallerSettings& settings = parsed.settings;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument.empty() || argument[0] != '-')
            break;
        char letter = argument.size() > 1 ? argument[1] : '\0';
        if (letter != 'P' && letter != 'S' && letter != 'U' && letter != 'c')
            return syntaxError(argument);

        std::optional<std::string> value;
        // The argument a complaint about the value will name. With "-U" followed by a name of 133
        // bytes it is the name; with both in one argument it is that argument.
        const std::string* valueArgument = &argument;
        if (argument.size() > 2) {
            value = argument.substr(2);
        } else if (i + 1 < arguments.size() && arguments[i + 1].compare(0, 1, "-") != 0) {
            value = arguments[++i];
            valueArgument = &arguments[i];
        }
        if (value && value->size() > kMaxOptionValue)
            return syntaxError(*valueArgument);

        switch (letter) {
        case 'P':
            settings.passwordOnCommandLine = true;
            // A repeated option replaces the earlier one, so a later bare -P also clears a
            // password given before.
            settings.password = value;
            break;
        case 'S':
            settings.server = value;
            break;
        case 'U':
            settings.user = value;
            break;
        case 'c':
            // An empty terminator would end a batch at every line and send
            // nothing, yet report success.
            if (value && value->empty())
                return syntaxError(*valueArgument);
            // A bare -c keeps the terminator set so far, "go" by default.
            if (value)
                settings.terminator = *value;
            break;
        }
    }
    return parsed;
}

std::string usageText(const std::string& programName, const std::string& offendingArgument) {
    return kestools::formatMessage(text(kUsageSyntaxError), {offendingArgument}) +
           kestools::formatMessage(text(kUsageProgram), {programName}) + text(kUsagePassword) +
           text(kUsageServer) + text(kUsageUser);
}

} // namespace cpinstall
