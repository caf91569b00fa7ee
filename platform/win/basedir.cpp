#include "platform/win/basedir.h"

#include "platform/win/vendorenv.h"

namespace vrnplat {

std::string baseDirectory() {
    std::optional<std::string> value = vendorEnvironment("VARNEL");
    if (value && !value->empty())
        return *value;
    return "/opt/varnel";
}

} // namespace vrnplat
