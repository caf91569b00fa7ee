// Error records, error lists and the thread's current error list.
#ifndef KES_SUPPORT_NXERROR_H
#define KES_SUPPORT_NXERROR_H

#include <cstdint>

#include "platform/vrnexport.h"

class VRN_EXPORT NxErrorKeeper {
public:
    // Out of memory: the current list's pending memory error.
    static void addMemoryError();

    // A thread without a current list reports into a per-thread sink that
    // allocates nothing; it counts what it was told.
    static uint32_t unlistedErrorCount();
    static void clearUnlistedErrors();
};

#endif
