// What code at any depth asks of the thread's current error list: how many
// records it holds, whether one is an error, and dropping what a step
// posted after a given count (a step whose failure is expected or whose
// records are replaced by a clearer one).
#ifndef KES_FRAMEWORK_CURRENTLIST_H
#define KES_FRAMEWORK_CURRENTLIST_H

#include <cstdint>

#include "support/nxerror.h"

// Records on the current list, a pending memory error counted.
inline uint32_t baseCurrentRecordCount() {
    NxErrorList* list = NxErrorKeeper::currentList();
    return list ? list->count + (list->memoryErrorPending() ? 1u : 0u) : 0u;
}

// Removes the newest records until `count` are left.
inline void baseDropRecordsAfter(uint32_t count) {
    while (baseCurrentRecordCount() > count)
        NxErrorKeeper::clearLastError();
}

// Whether the current list holds an error (warnings alone do not count).
inline bool baseCurrentListHasError() {
    NxErrorList* list = NxErrorKeeper::currentList();
    ErrorsMix mix = list ? list->getErrorsMix() : MIX_NONE;
    return mix == MIX_ERRORS || mix == MIX_ERRORS_AND_WARNINGS;
}

#endif
