// Settings of the vendor environment (VARNEL, LC_ALL, LANG, ...), looked up as
// the ping tool and the environment reader do: the process environment
// variable; else the value of that name under the user root's "Environment"
// key; else under the machine root's "SOFTWARE\VARNEL\Setup" key (see
// settingsstore.h for where the roots live). An empty process variable counts
// as unset.
#ifndef KES_PLATFORM_WIN_VENDORENV_H
#define KES_PLATFORM_WIN_VENDORENV_H

#include <cstddef>
#include <optional>
#include <string>

#include "platform/vrnexport.h"

namespace vrnplat {

// Values are cut to this many bytes.
inline constexpr size_t kVendorEnvironmentMaxValue = 1023;

inline constexpr const char* kUserEnvironmentKey = "Environment";
inline constexpr const char* kMachineSetupKey = "SOFTWARE\\VARNEL\\Setup";

// Nothing when the name is set nowhere.
VRN_EXPORT std::optional<std::string> vendorEnvironment(const std::string& name);

} // namespace vrnplat

#endif
