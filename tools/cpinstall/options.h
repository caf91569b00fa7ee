// cpinstall's command line:
//   cpinstall [-v] [-P password] [-S server_name] [-U username] [-c terminator]
#ifndef KES_TOOLS_CPINSTALL_OPTIONS_H
#define KES_TOOLS_CPINSTALL_OPTIONS_H

#include <optional>
#include <string>
#include <vector>

namespace cpinstall {

// Longest value an option takes.
inline constexpr size_t kMaxOptionValue = 132;

struct InstallerSettings {
    std::optional<std::string> user;
    std::optional<std::string> server;
    // -P given: no prompt, and the password it gave (nothing for a bare -P).
    bool passwordOnCommandLine = false;
    std::optional<std::string> password;
    std::string terminator = "go";
};

struct ParsedCommandLine {
    enum Kind { Run, ShowVersion, SyntaxError } kind = Run;
    InstallerSettings settings;
    std::string offendingArgument; // for SyntaxError
};

// Options begin with '-'; the first argument that does not ends them. A value
// follows its letter directly (-Psecret) or is the next argument; a letter
// with no value (last, or followed by another option) leaves it unset, and
// for -P means "no password, do not ask". An argument beginning "-v" anywhere
// asks for the version before anything else is looked at. An unknown letter,
// a value over 132 bytes or an empty terminator is a syntax error.
ParsedCommandLine parseCommandLine(const std::vector<std::string>& arguments);

// The usage text, for standard error.
std::string usageText(const std::string& programName, const std::string& offendingArgument);

} // namespace cpinstall

#endif
