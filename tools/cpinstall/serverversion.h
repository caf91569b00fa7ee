// The server's version text ("<product>/<major>.<minor>.<patch>/...") and the
// catalog-procedure script that fits it.
#ifndef KES_TOOLS_CPINSTALL_SERVERVERSION_H
#define KES_TOOLS_CPINSTALL_SERVERVERSION_H

#include <optional>
#include <string>

namespace cpinstall {

struct ServerVersion {
    std::string product; // before the first '/'
    long major = 0, minor = 0, patch = 0;
};

// Nothing when the text lacks two '/'. Parts of the version that are missing
// or not numbers count as 0.
std::optional<ServerVersion> parseServerVersion(const std::string& versionText);

// "Kestrion" or "Varnel Kestrion", exactly.
bool isKestrion(const ServerVersion& version);

struct ScriptChoice {
    std::string scriptFile; // opened in the current folder
    std::string database;
};

// Major 10 or 11: VRCSP11.SQL into vrnsystemprocs; exactly 4.9.2:
// VRCSP492.SQL into master; anything else: nothing.
std::optional<ScriptChoice> chooseScript(const ServerVersion& version);

} // namespace cpinstall

#endif
