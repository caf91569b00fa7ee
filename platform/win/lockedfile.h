// Changing a settings file so that concurrent writers never lose each other's
// updates and a crash never leaves half a file: the change runs under an
// exclusive lock on the file, and its result is written to a temporary file
// beside it, flushed, and renamed over the file. Readers need no lock: they
// see the old file or the new one, whole.
#ifndef KES_PLATFORM_WIN_LOCKEDFILE_H
#define KES_PLATFORM_WIN_LOCKEDFILE_H

#include <functional>
#include <string>

#include "platform/vrnexport.h"
#include "platform/win/settingsstatus.h"

namespace vrnplat {

// The whole file; false (errno set) when it cannot be read. A missing file
// reads as false with errno ENOENT.
VRN_EXPORT bool readFileText(const std::string& path, std::string& content);

// Runs `edit` on the file's current text (empty when the file does not
// exist); when it returns true the new text replaces the file. A missing file
// is created (with its folder) only when there is something to write; a new
// file gets mode 0644 less the umask, a replaced one keeps its mode. Leftover
// temporary files of writers that died are removed. `edit` must depend only
// on the text it is given: it may be called twice.
VRN_EXPORT SettingsStatus updateFileLocked(const std::string& path,
                                           const std::function<bool(std::string& text)>& edit);

// Test hook: the next update ends the process with `exitCode` after writing
// its temporary file and before renaming it (0 turns the hook off).
VRN_EXPORT void exitBeforeRenameForTests(int exitCode);

} // namespace vrnplat

#endif
