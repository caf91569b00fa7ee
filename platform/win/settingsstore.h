// The settings store that stands in for the registry: keys (paths of names
// separated by '\', compared without regard to case) holding named string
// values, kept in one INI-style file per root (a section per key, named by
// its full path). The user root's file is $VARNEL_USER_SETTINGS, else
// $XDG_CONFIG_HOME/varnel/user-settings.ini, else
// $HOME/.config/varnel/user-settings.ini; the machine root's file is
// $VARNEL_MACHINE_SETTINGS, else /etc/varnel/machine-settings.ini.
//
// Each call opens and reads the file; a change is a locked read-modify-write
// with an atomic replace (lockedfile.h), so concurrent writers in any process
// lose nothing. A key exists when it was created or holds a value or a
// subkey.
#ifndef KES_PLATFORM_WIN_SETTINGSSTORE_H
#define KES_PLATFORM_WIN_SETTINGSSTORE_H

#include <string>
#include <vector>

#include "platform/vrnexport.h"
#include "platform/win/settingsstatus.h"

namespace vrnplat {

enum class SettingsRoot { User, Machine };

// The file that holds the root.
VRN_EXPORT std::string settingsRootFile(SettingsRoot root);

VRN_EXPORT bool settingsKeyExists(SettingsRoot root, const std::string& key);

// NotFound when the key or the value does not exist.
VRN_EXPORT SettingsStatus settingsReadValue(SettingsRoot root, const std::string& key,
                                            const std::string& name, std::string& value);

// The names of the key's values, in stored order; NotFound for a missing key.
VRN_EXPORT SettingsStatus settingsListValues(SettingsRoot root, const std::string& key,
                                             std::vector<std::string>& names);

// The names of the key's direct subkeys (the root's own for an empty key).
VRN_EXPORT SettingsStatus settingsListSubkeys(SettingsRoot root, const std::string& key,
                                              std::vector<std::string>& names);

// Creates the key (Ok when it exists already).
VRN_EXPORT SettingsStatus settingsCreateKey(SettingsRoot root, const std::string& key);

// Writes a value, creating the key. A key name part with ']' or a line
// break, a value name with '=' or a line break, and a value with a line break
// or a NUL are refused and nothing is written.
VRN_EXPORT SettingsStatus settingsWriteValue(SettingsRoot root, const std::string& key,
                                             const std::string& name, const std::string& value);

// NotFound when there was no such value.
VRN_EXPORT SettingsStatus settingsDeleteValue(SettingsRoot root, const std::string& key,
                                              const std::string& name);

// Deletes the key with its values and all its subkeys; NotFound when there
// was no such key.
VRN_EXPORT SettingsStatus settingsDeleteKey(SettingsRoot root, const std::string& key);

} // namespace vrnplat

#endif
