// A small library for the module-loading tests: something to find, load and
// call, and a loader that lives in whatever folder the library is copied to.
#include "platform/vrnexport.h"
#include "platform/win/module.h"

extern "C" VRN_EXPORT int vrnModTestAnswer() { return 42; }

extern "C" VRN_EXPORT vrnplat::Module* vrnModTestLoad(const char* name) {
    return vrnplat::loadModule(name);
}
