/*
 * Decides from the server's version text which script belongs to it, then runs that script over
 * the same session. Each step depends on the one before: version text, its parts, the product
 * name, the script choice, the change of database and finally the batches. The first step that
 * fails prints its reason on the console and ends the installation with false, so nothing is sent
 * to a server that was not recognized.
 */
#include "tools/cpinstall/installer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/common/messageformat.h"
#include "tools/cpinstall/cpinstalltexts.h"
#include "tools/cpinstall/scriptbatches.h"
#include "tools/cpinstall/serverversion.h"

namespace cpinstall {
namespace {

using kestools::formatMessage;

bool installScript(ServerSession& session, const ScriptChoice& choice,
                   const std::string& terminator, const Console& console,
                   const std::string& scriptFolder) {
    // The batches run in the session's current database, so this has to succeed before the first
    // one is sent.
    if (!session.sendCommand("use " + choice.database)) {
        console.error(formatMessage(text(kNoDatabase), {choice.database}));
        return false;
    }
    std::string path =
        scriptFolder.empty() ? choice.scriptFile : scriptFolder + "/" + choice.scriptFile;
    // The "e" asks for close-on-exec, so the descriptor is not passed on to a program started
    // later.
    std::FILE* script = std::fopen(path.c_str(), "re");
    if (script == nullptr) {
        console.error(formatMessage(text(kNoScriptFile), {choice.scriptFile}));
        return false;
    }
    ScriptOutcome outcome = sendScriptBatches(
        script, terminator, [&](const std::string& batch) { return session.sendCommand(batch); });
    // Saved at once because fclose may change errno; the value is used only for ReadError.
    int readError = errno;
    std::fclose(script);

    switch (outcome) {
    case ScriptOutcome::Sent:
        console.print(text(kInstalled));
        return true;
    case ScriptOutcome::TooBig:
        console.error(text(kInputTooBig));
        break;
    case ScriptOutcome::NoTerminator:
        console.error(formatMessage(text(kInvalidInput), {choice.scriptFile}));
        break;
    case ScriptOutcome::ReadError:
        console.error(formatMessage(text(kReadFailed), {std::strerror(readError)}));
        break;
    case ScriptOutcome::BatchFailed:
        break; // the server's messages have told why
    }
    // Every outcome but Sent arrives here, so this line follows the specific reason. Batches that
    // ran before the failure are not undone.
    console.error(text(kInstallFailed));
    return false;
}

} // namespace

bool installCatalogProcedures(ServerSession& session, const std::string& terminator,
                              const Console& console, const std::string& scriptFolder) {
    std::optional<std::string> versionText = session.queryVersion();
    if (!versionText) {
        console.error(text(kNoVersion));
        return false;
    }
    std::optional<ServerVersion> version = parseServerVersion(*versionText);
    if (!version) {
        console.error(text(kNoVersionParts));
        return false;
    }
    if (!isKestrion(*version)) {
        console.error(text(kNotKestrion));
        console.error(text(kCannotLoad));
        return false;
    }
    std::optional<ScriptChoice> choice = chooseScript(*version);
    if (!choice) {
        console.error(text(kVersionNotSupported));
        console.error(text(kSupportedVersions));
        return false;
    }
    return installScript(session, *choice, terminator, console, scriptFolder);
}

} // namespace cpinstall
