#include "platform/win/basedir.h"

#include <dlfcn.h>

#include "platform/win/vendorenv.h"

namespace vrnplat {

namespace {

// The folder above the one this library was loaded from: every library of
// the product lies in the base directory's lib/, and the build tree has the
// same layout. Empty when the loader cannot say.
std::string folderAboveThisLibrary() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&baseDirectory), &info) == 0 || info.dli_fname == nullptr)
        return std::string();
    std::string library = info.dli_fname;
    size_t slash = library.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return std::string();
    size_t up = library.rfind('/', slash - 1);
    if (up == std::string::npos)
        return std::string();
    return up == 0 ? std::string("/") : library.substr(0, up);
}

} // namespace

std::string baseDirectory() {
    std::optional<std::string> value = vendorEnvironment("VARNEL");
    if (value && !value->empty())
        return *value;
    std::string installed = folderAboveThisLibrary();
    if (!installed.empty())
        return installed;
    return "/opt/varnel";
}

} // namespace vrnplat
