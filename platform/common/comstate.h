/* State-machine services: a table of the events each state allows, and a
 * table of the transitions that lead from one state to the next. The tables
 * are constant data of the caller; these routines only read them. */
#ifndef KES_PLATFORM_COMMON_COMSTATE_H
#define KES_PLATFORM_COMMON_COMSTATE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* com_ns_trans's answer when the state has no entry for the transition. */
#define COM_NO_TRANSITION 149

/* The events one state allows. */
typedef struct ComStateEvents {
    int32_t state;
    const int32_t* events;
    int32_t eventCount;
} ComStateEvents;

typedef struct ComEventTable {
    const ComStateEvents* states;
    int32_t stateCount;
} ComEventTable;

/* One line of a transition table: in `state`, `transition` leads to `next`. */
typedef struct ComTransition {
    int32_t state;
    int32_t transition;
    int32_t next;
} ComTransition;

typedef struct ComTransitionTable {
    const ComTransition* entries;
    int32_t entryCount;
} ComTransitionTable;

/* 1 when `state` allows `event`, 0 when it does not (also for a state the
 * table does not know, or a null table). */
int32_t com_st_ver(const ComEventTable* table, int32_t state, int32_t event);

/* The state that `transition` leads to from `state`, or COM_NO_TRANSITION. */
int32_t com_ns_trans(const ComTransitionTable* table, int32_t state, int32_t transition);

#ifdef __cplusplus
}
#endif

#endif
