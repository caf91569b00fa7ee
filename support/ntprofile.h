// Profile settings in the vocabulary of initialisation files (file name,
// section, key, value), each request sent to where the setting lives:
//
//   ODBC.INI      data sources, through unixODBC's installer library
//                 (libodbcinst.so.2, loaded at run time); without it, the
//                 user settings store under "SOFTWARE\ODBC\ODBC.INI\"
//   ODBCINST.INI  driver settings, odbcinst.ini through the same library;
//                 without it, the machine store under
//                 "SOFTWARE\ODBC\ODBCINST.INI\"
//   CONTROL.INI   the user settings store under "Control Panel\"
//   other names   the initialisation file itself (platform/win/profile.h)
//
// The route is chosen by the whole last component of the file name (after
// the last '/' or '\'), compared without regard to case; the caller's text
// is never changed.
#ifndef KES_SUPPORT_NTPROFILE_H
#define KES_SUPPORT_NTPROFILE_H

#include <cstdint>

#include "platform/vrnexport.h"
#include "support/nxstatus.h"

// Section and key given: the value, or the default, cut to size - 1 bytes
// and terminated. Key null or empty: the section's key names; section null
// or empty: the section names. A list is zero-terminated names and one more
// zero; it is built whole, and when it does not fit it is cut, its last two
// bytes become zeros and the answer is size - 2. The answer never counts
// the final terminator. Size 0 writes nothing; size 1 only a terminator.
VRN_EXPORT uint32_t ntGetProfileString(const char* section, const char* key, const char* defaultValue,
                                       char* buffer, uint32_t size, const char* fileName);

// Key and value given: writes; value null or empty: deletes the key; key
// null or empty: deletes the section. Refused, with message 2718 recorded
// and nothing changed: a null or empty section, a section with ']', a key
// with '=' (or starting with '[' or ';'), and any of them or the value
// holding a carriage return or line feed. A failed write records 2719.
VRN_EXPORT NxStatus ntWriteProfileString(const char* section, const char* key, const char* value,
                                         const char* fileName);

// Writes a key of a data source's section into the file that holds the
// section (the user's or the system's data sources); nothing when neither
// holds it. Refused like ntWriteProfileString.
VRN_EXPORT NxStatus ntWriteDataSourceString(const char* dataSource, const char* key,
                                            const char* value);

// The installer's data-source requests, for ConfigDSN. A missing installer
// library or function is shown in a message box titled "ODBC Installer
// Error" and recorded (2720, 2721); a failed request records 2719.
// Writes an empty section for the data source, naming its driver (the
// installer removes an existing section of that name first). A section
// with ']' or a line break, or a driver with a line break, is refused (2718).
VRN_EXPORT NxStatus ntWriteDSNToIni(const char* dataSource, const char* driver);
VRN_EXPORT NxStatus ntRemoveDSNFromIni(const char* dataSource);
// 1 when the name may name a data source.
VRN_EXPORT int ntValidDSN(const char* dataSource);
// Leaves a message for the caller of the installer (SQLInstallerError);
// nothing when the installer is missing.
VRN_EXPORT void ntPostInstallerError(uint32_t code, const char* text);

// Binds the installer library the first time (later calls do nothing,
// whether or not that worked); 1 when its functions are there.
VRN_EXPORT int loadOdbcInst();
// Unloads it (the library's unload step calls this); the next use loads it
// again.
VRN_EXPORT void unloadOdbcInst();
// For tests: the file name to load instead of libodbcinst.so.2 (null
// restores it); unloads a bound library first.
VRN_EXPORT void ntSetInstallerLibraryName(const char* name);

// 1 when the text starts with "1", "T", "t" or "ON" in any case.
VRN_EXPORT int isTrueStr(const char* text);

#endif
