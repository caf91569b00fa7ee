/*
 * Opens a driver library and fills an IpdDriver with its functions; loadDriver() ends by asking
 * the driver for its record sizes, which an Endpoint needs before it can be made.
 */
#include "transport/tests/ipddriver.h"

#include <cstdlib>
#include <dlfcn.h>

namespace ipdtest {

template <typename Fn> bool bind(void* module, const char* name, Fn& fn, std::string& why) {
    fn = reinterpret_cast<Fn>(dlsym(module, name));
    if (!fn)
        why = std::string("missing ") + name;
    return fn != nullptr;
}

bool loadDriver(const std::string& path, IpdDriver& d, std::string& why) {
    // RTLD_NOW makes an unresolved function fail here, where the reason can be returned, and not
    // at a later call.
    d.module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!d.module) {
        why = dlerror();
        return false;
    }
    // The chain stops at the first name that is not found, and `why` then holds that name.
    if (!(bind(d.module, "ipd_initsize", d.initsize, why) && bind(d.module, "ipd_init", d.init, why) &&
          bind(d.module, "ipd_exit", d.exit, why) && bind(d.module, "ipd_connect", d.connect, why) &&
          bind(d.module, "ipd_listen", d.listen, why) && bind(d.module, "ipd_accept", d.accept, why) &&
          bind(d.module, "ipd_read", d.read, why) && bind(d.module, "ipd_write", d.write, why) &&
          bind(d.module, "ipd_close", d.close, why) &&
          bind(d.module, "ipd_property", d.property, why) &&
          bind(d.module, "__varnel_DLL_info", d.dllInfo, why)))
        return false;
    return d.initsize(&d.globalSize, &d.endpointSize) == 0;
}

std::string driverPath(const std::string& name) {
    const char* build = std::getenv("KES_BUILD_DIR");
    return std::string(build ? build : ".") + "/lib/lib" + name + ".so";
}

} // namespace ipdtest
