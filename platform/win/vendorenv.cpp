/*
 * Looks a name up in the process environment, then in the user and machine settings, and returns
 * the first hit cut to a fixed byte count.
 */
#include "platform/win/vendorenv.h"

#include <cstdlib>

#include "platform/win/settingsstore.h"

namespace vrnplat {
namespace {

std::string cut(std::string value) {
    if (value.size() > kVendorEnvironmentMaxValue)
        value.resize(kVendorEnvironmentMaxValue);
    return value;
}

} // namespace

std::optional<std::string> vendorEnvironment(const std::string& name) {
    if (name.empty())
        return std::nullopt;
    const char* process = std::getenv(name.c_str());
    if (process != nullptr && *process != '\0')
        return cut(process);
    std::string value;
    // A status other than Ok moves on to the next place, while an empty value read with Ok is
    // returned.
    if (settingsReadValue(SettingsRoot::User, kUserEnvironmentKey, name, value) == SettingsStatus::Ok)
        return cut(std::move(value));
    if (settingsReadValue(SettingsRoot::Machine, kMachineSetupKey, name, value) == SettingsStatus::Ok)
        return cut(std::move(value));
    return std::nullopt;
}

} // namespace vrnplat
