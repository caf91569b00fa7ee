// Transport drivers that netping must refuse or report on, built from one
// source: FAKE_NPOLDIFACE has the older interface's ipd_err_string,
// FAKE_NPNOEXIT lacks ipd_exit, FAKE_NPCLOSEFAIL connects to anything and
// fails to close (driver code 3, system error EBADF).
#include <cerrno>
#include <cstring>

#include "platform/vrnexport.h"
#include "transport/ipd.h"

extern "C" {

VRN_EXPORT int ipd_initsize(int32_t* globalSize, int32_t* endpointSize) {
    *globalSize = 16;
    *endpointSize = 8;
    return 0;
}

VRN_EXPORT int ipd_init(void*, void*, int32_t* outValue, IpdError*) {
    *outValue = 100;
    return 0;
}

#ifndef FAKE_NPNOEXIT
VRN_EXPORT int ipd_exit(void*, IpdError*) { return 0; }
#endif

VRN_EXPORT int ipd_connect(void*, void*, const char*, IpdError*) { return 0; }

VRN_EXPORT int ipd_close(void*, void*, void*, IpdError* error) {
#ifdef FAKE_NPCLOSEFAIL
    error->driverCode = IPD_ERR_CLOSE;
    error->osCode = EBADF;
    return -1;
#else
    (void)error;
    return 0;
#endif
}

VRN_EXPORT int ipd_property(void*, void*, int32_t property, void* buffer, int32_t bufferSize,
                            int32_t* outLength, IpdError*) {
    // The socket driver's localisation file, under a section name it lacks.
    const char* answer = property == IPD_PROP_LOCALE_FILE   ? "npsock32.loc"
                         : property == IPD_PROP_DRIVER_NAME ? "npfake"
                                                            : nullptr;
    if (answer == nullptr || bufferSize < static_cast<int32_t>(std::strlen(answer)) + 1)
        return -1;
    std::strcpy(static_cast<char*>(buffer), answer);
    if (outLength)
        *outLength = static_cast<int32_t>(std::strlen(answer));
    return 0;
}

#ifdef FAKE_NPOLDIFACE
VRN_EXPORT const char* ipd_err_string(int) { return "older interface"; }
#endif

} // extern "C"
