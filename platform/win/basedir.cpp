#include "platform/win/basedir.h"

#include <cstdlib>

namespace vrnplat {

std::string baseDirectory() {
    const char* value = std::getenv("VARNEL");
    if (value != nullptr && *value != '\0')
        return value;
    return "/opt/varnel";
}

} // namespace vrnplat
