/*
 * Holds the state machine of a bulk descriptor as data: which events each state allows, and which
 * state a transition leads to. Event, transition and state numbers are also the positions of their
 * texts in the name arrays, so an entry added or moved in one place must be matched in the others.
 * The name functions check the range before they index.
 */
#include "bulk/blktables.h"

namespace bulk {

namespace {

const int32_t uninitializedEvents[] = {1, 21, 11, 18, 19, 20};
const int32_t initializedEvents[] = {19, 2, 3, 5, 11, 10, 7, 8, 12, 14, 15, 17};
const int32_t needTextEvents[] = {4, 6, 5, 7, 8, 11};
// Event 15, blk_sendrow(), is allowed here but not in the text data state, where 17,
// blk_sendtext(), takes its place. A row therefore has to be forwarded before the descriptor
// enters that state.
const int32_t formattedRowEvents[] = {14, 15, 16, 13, 9, 10, 11};
const int32_t textDataEvents[] = {14, 16, 17, 13, 9, 10, 11};
const int32_t dataReadyEvents[] = {2, 9, 10, 11, 4, 6, 3, 5, 7, 8, 14};

// Takes the length from the array's type, so the counts follow when a list is edited.
template <typename T, int N>
constexpr int32_t count(const T (&)[N])
{
    return N;
}

const ComStateEvents stateEvents[] = {
    {blkUninitialized, uninitializedEvents, count(uninitializedEvents)},
    {blkInitialized, initializedEvents, count(initializedEvents)},
    {blkNeedTextXfer, needTextEvents, count(needTextEvents)},
    {blkGotFormattedRow, formattedRowEvents, count(formattedRowEvents)},
    {blkGotTextData, textDataEvents, count(textDataEvents)},
    {blkDataReady, dataReadyEvents, count(dataReadyEvents)},
};

// Each entry reads state, transition, new state: {3, 8, 6} leads from "still need txtxfer" to
// "data ready to send" once all text has been sent. The transitions named as failed (2, 6, 9, 11
// and 14) have no entry.
const ComTransition transitions[] = {
    {1, 1, 2},
    {2, 4, 3}, {2, 5, 6}, {2, 10, 3}, {2, 12, 6}, {2, 19, 1}, {2, 20, 1}, {2, 23, 4}, {2, 24, 4},
    {2, 25, 5},
    {3, 8, 6}, {3, 15, 6}, {3, 20, 1},
    {4, 25, 5}, {4, 18, 2}, {4, 20, 1}, {4, 19, 1},
    {5, 23, 4}, {5, 18, 2}, {5, 19, 1}, {5, 20, 1},
    {6, 18, 2}, {6, 19, 1}, {6, 20, 1}, {6, 7, 3}, {6, 4, 3}, {6, 5, 6}, {6, 10, 3}, {6, 12, 6},
    {6, 23, 4},
};

const char* const stateNames[] = {
    "state non existent", "uninitialized", "initialized", "data row ready - still need txtxfer",
    "got formatted row",  "got text/image data", "data ready to send",
};

// Entry 0 is a filler so that numbers start at 1; 1 and 12 share the same text.
const char* const eventNames[] = {
    "",
    "blk_init()",
    "blk_bind()",
    "blk_rowxfer() - IN",
    "blk_textxfer() - IN",
    "blk_rowxfer() - OUT",
    "blk_textxfer() - OUT",
    "blk_describe()",
    "blk_default()",
    "blk_done(CS_BLK_BATCH)",
    "blk_done(CS_BLK_ALL)",
    "blk_done(CS_BLK_CANCEL)",
    "blk_init()",
    "blk_colval()",
    "blk_getrow()",
    "blk_sendrow()",
    "blk_gettext()",
    "blk_sendtext()",
    "blkdrop()",
    "blk_rowalloc()",
    "blk_rowdrop()",
    "blk_props()",
};

const char* const transitionNames[] = {
    "",
    "blk_init()",
    "blk_init() - FAILED",
    "blk_bind()",
    "blk_rowxfer in - text/image data to follow",
    "blk_rowxfer in - complete row",
    "blk_rowxfer() in failed",
    "blk_textxfer in - more text/image to follow",
    "blk_tetxfer in - all text/image sent",
    "blk_textxfer() in failed",
    "blk_rowxfer out - text/image data to follow",
    "blk_rowxfer() out ailed",
    "blk_rowxfer out - complete row",
    "blk_textxfer out - more text/image to follow",
    "blk_textxfer() out failed",
    "blk_tetxfer out - all text/image sent",
    "blk_describe()",
    "blk_default()",
    "blk_done(CS_BLK_BATCH)",
    "blk_done(CS_BLK_ALL)",
    "blk_done(CS_BLK_CANCEL)",
    "blk_init()",
    "blk_colval()",
    "blk_getrow()",
    "blk_sendrow - text/image to follow",
    "blk_settext()",
    "blk_sendtext -  text/image sent",
    "blk_rowalloc()",
    "blk_rowdrop()",
};

} // namespace

const ComEventTable blkAllowedEvents = {stateEvents, count(stateEvents)};
const ComTransitionTable blkTransitions = {transitions, count(transitions)};

const char* blkStateName(int32_t state)
{
    // A number outside 1 to 6 gives the text of entry 0, so the result is never null.
    return state >= 1 && state <= 6 ? stateNames[state] : stateNames[0];
}

const char* blkEventName(int32_t event)
{
    return event >= 1 && event <= 21 ? eventNames[event] : "";
}

const char* blkTransitionName(int32_t transition)
{
    // The upper bound is the last position in transitionNames and must grow with it.
    return transition >= 1 && transition <= 28 ? transitionNames[transition] : "";
}

const char* blkApiName(int32_t api)
{
    // Numbers without a case, such as 511 to 513, give "No API".
    switch (api) {
    case 501: return "blk_bind()";
    case 502: return "blk_describe()";
    case 503: return "blk_default()";
    case 504: return "blk_init()";
    case 505: return "blk_done()";
    case 506: return "blk_rowxfer()";
    case 507: return "blk_textxfer()";
    case 508: return "blksendrow()";
    case 509: return "blk_sendtext()";
    case 510: return "blk_drop()";
    case 514: return "blk_props()";
    default: return "No API";
    }
}

} // namespace bulk
