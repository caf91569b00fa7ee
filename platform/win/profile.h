// Initialisation files with the rules the profile functions rely on (those of
// GetPrivateProfileString and WritePrivateProfileString): section and key
// names compared without regard to case, a default for what is missing, lists
// of sections or keys, truncation to the caller's buffer, deletion by a null
// value or key. Changes are locked and atomic (lockedfile.h); a name or value
// that would inject settings is refused and nothing is written.
#ifndef KES_PLATFORM_WIN_PROFILE_H
#define KES_PLATFORM_WIN_PROFILE_H

#include <cstddef>
#include <string>

#include "platform/vrnexport.h"
#include "platform/win/settingsstatus.h"

namespace vrnplat {

// Fills buffer (of `size` bytes) and answers the bytes placed, without the
// final terminator:
// - section and key given: the key's value, else the default (null: empty)
//   with its trailing blanks removed; cut to size - 1 bytes and terminated.
// - key null: the section's key names; section null: the file's section
//   names. Each name is zero-terminated and one more zero ends the list; the
//   answer counts every name's terminator but not the last zero. A list that
//   does not fit is cut, its last two bytes become zeros, and the answer is
//   size - 2. A missing section or file gives the empty list.
// A size of 0 writes nothing and answers 0. A file that cannot be read counts
// as empty.
VRN_EXPORT size_t profileGetString(const char* section, const char* key, const char* defaultValue,
                                   char* buffer, size_t size, const std::string& path);

// Key and value given: writes the value (creating section and file as needed);
// value null: deletes the key; key null: deletes the section and all its keys.
// A null section, a section name with ']' or a line break, a key with '=' or
// a line break (or starting with '[' or ';'), and a value with a line break
// are refused (SettingsStatus::Refused) and the file is left unchanged.
VRN_EXPORT SettingsStatus profileWriteString(const char* section, const char* key,
                                             const char* value, const std::string& path);

} // namespace vrnplat

#endif
