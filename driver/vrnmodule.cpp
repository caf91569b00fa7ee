// Process attach: the library records where it was loaded and makes its
// texts reachable to the framework before any handle exists.
#include "driver/vrnmodule.h"

#include <dlfcn.h>

#include <cstring>

#include "driver/vrnmessages.h"
#include "driver/driverMessages.h"
#include "framework/basemessages.h"

namespace {

void* instanceHandle = nullptr;

__attribute__((constructor)) void attachProcess() {
    if (instanceHandle)
        return;
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&attachProcess), &info) != 0)
        instanceHandle = info.dli_fbase;
    baseSetDriverTextProvider(&vrnDriverText);
}

__attribute__((destructor)) void detachProcess() {
    // The framework may outlive this copy of the driver: it must not call a
    // provider that is being unloaded.
    baseSetDriverTextProvider(nullptr);
}

} // namespace

void* vrnInstanceHandle() {
    return instanceHandle;
}

NxStatus vrnLibraryFileName(NxString& name) {
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&vrnLibraryFileName), &info) == 0 || !info.dli_fname)
        return name.initialize("libodsrv32.so");
    const char* file = std::strrchr(info.dli_fname, '/');
    return name.initialize(file ? file + 1 : info.dli_fname);
}

int vrnDriverText(uint32_t number, char* buffer, int size) {
    return vrnplat::loadString(driverMessages(), number, buffer, size);
}
