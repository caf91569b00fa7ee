/*
 * Runs two table lookups on a small door model: one tells whether an event is allowed in a state,
 * the other gives the state that a transition leads to. The tables are plain constant arrays with
 * their lengths beside them.
 */
#include "platform/common/comstate.h"

#include <gtest/gtest.h>

namespace {

// A door: 1 closed, 2 open, 3 locked. Events: 1 open, 2 close, 3 lock, 4 unlock.
const int32_t closedEvents[] = {1, 3};
const int32_t openEvents[] = {2};
const int32_t lockedEvents[] = {4};
// The last number of a row is the length of its event array and has to change with it.
const ComStateEvents doorStates[] = {{1, closedEvents, 2}, {2, openEvents, 1}, {3, lockedEvents, 1}};
const ComEventTable doorEvents = {doorStates, 3};

// Transitions: 10 opened, 11 closed, 12 locked, 13 unlocked.
const ComTransition doorMoves[] = {{1, 10, 2}, {2, 11, 1}, {1, 12, 3}, {3, 13, 1}};
const ComTransitionTable doorTransitions = {doorMoves, 4};

TEST(ComState, AllowsOnlyTheEventsOfTheState)
{
    // States 0 and 9 have no row, so their events are refused.
    struct Case { int32_t state, event, allowed; } cases[] = {
        {1, 1, 1}, {1, 3, 1}, {1, 2, 0}, {1, 4, 0}, {2, 2, 1}, {2, 1, 0},
        {3, 4, 1}, {3, 1, 0}, {0, 1, 0}, {9, 1, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(com_st_ver(&doorEvents, c.state, c.event), c.allowed)
            << "state " << c.state << " event " << c.event;
    EXPECT_EQ(com_st_ver(nullptr, 1, 1), 0);
}

TEST(ComState, TransitionsLeadToTheirStatesOr149)
{
    EXPECT_EQ(com_ns_trans(&doorTransitions, 1, 10), 2);
    EXPECT_EQ(com_ns_trans(&doorTransitions, 2, 11), 1);
    EXPECT_EQ(com_ns_trans(&doorTransitions, 1, 12), 3);
    EXPECT_EQ(com_ns_trans(&doorTransitions, 3, 13), 1);
    // Transition 12 exists, but only from state 1: state and transition must both match.
    EXPECT_EQ(com_ns_trans(&doorTransitions, 2, 12), COM_NO_TRANSITION);
    EXPECT_EQ(com_ns_trans(&doorTransitions, 3, 10), COM_NO_TRANSITION);
    EXPECT_EQ(com_ns_trans(nullptr, 1, 10), COM_NO_TRANSITION);
    EXPECT_EQ(COM_NO_TRANSITION, 149);
}

} // namespace
