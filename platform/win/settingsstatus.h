// The outcome of a change to a settings file.
#ifndef KES_PLATFORM_WIN_SETTINGSSTATUS_H
#define KES_PLATFORM_WIN_SETTINGSSTATUS_H

namespace vrnplat {

enum class SettingsStatus {
    Ok,
    NotFound, // the key or value asked for does not exist
    Refused,  // a name or value that would corrupt or inject settings; nothing written
    IoError,  // the file could not be read, locked, written or renamed (errno tells)
};

} // namespace vrnplat

#endif
