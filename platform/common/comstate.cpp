// The tables are a few dozen entries at most, so a linear search is both the
// simplest and the fastest form.
#include "platform/common/comstate.h"

#include "platform/vrnexport.h"

extern "C" VRN_EXPORT int32_t com_st_ver(const ComEventTable* table, int32_t state, int32_t event)
{
    if (table == nullptr)
        return 0;
    for (int32_t s = 0; s < table->stateCount; ++s) {
        const ComStateEvents& entry = table->states[s];
        if (entry.state != state)
            continue;
        for (int32_t e = 0; e < entry.eventCount; ++e)
            if (entry.events[e] == event)
                return 1;
        return 0;
    }
    return 0;
}

extern "C" VRN_EXPORT int32_t com_ns_trans(const ComTransitionTable* table, int32_t state,
                                           int32_t transition)
{
    if (table == nullptr)
        return COM_NO_TRANSITION;
    for (int32_t i = 0; i < table->entryCount; ++i) {
        const ComTransition& entry = table->entries[i];
        if (entry.state == state && entry.transition == transition)
            return entry.next;
    }
    return COM_NO_TRANSITION;
}
