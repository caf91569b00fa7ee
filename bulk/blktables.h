// The bulk-copy state machine's constant tables: which events each state
// allows, where each transition leads, and the names that messages show.
#ifndef KES_BULK_BLKTABLES_H
#define KES_BULK_BLKTABLES_H

#include <cstdint>

#include "platform/common/comstate.h"

namespace bulk {

// The values run from 0 to 6 without a gap, and the fixed int32_t base lets a state go to
// blkStateName without a cast.
enum BlkState : int32_t {
    blkStateNone = 0,
    blkUninitialized = 1,
    blkInitialized = 2,
    blkNeedTextXfer = 3,
    blkGotFormattedRow = 4,
    blkGotTextData = 5,
    blkDataReady = 6
};

enum BlkEvent : int32_t {
    blkEvInit = 1,
    blkEvBind = 2,
    blkEvRowXferIn = 3,
    blkEvTextXferIn = 4,
    blkEvRowXferOut = 5,
    blkEvTextXferOut = 6,
    blkEvDescribe = 7,
    blkEvDefault = 8,
    // The three done events follow the order of blk_done's kinds, so kind k is event 8 + k:
    // CS_BLK_CANCEL, which is 3, gives 11.
    blkEvDoneBatch = 9,
    blkEvDoneAll = 10,
    blkEvDoneCancel = 11,
    blkEvInit2 = 12,
    blkEvColVal = 13,
    blkEvGetRow = 14,
    blkEvSendRow = 15,
    blkEvGetText = 16,
    blkEvSendText = 17,
    blkEvDrop = 18,
    blkEvRowAlloc = 19,
    blkEvRowDrop = 20,
    blkEvProps = 21
};

enum BlkTransition : int32_t {
    blkTrInit = 1,
    blkTrInitFailed = 2,
    blkTrBind = 3,
    blkTrRowInText = 4,
    blkTrRowInComplete = 5,
    blkTrRowInFailed = 6,
    blkTrTextInMore = 7,
    blkTrTextInDone = 8,
    blkTrTextInFailed = 9,
    blkTrRowOutText = 10,
    blkTrRowOutFailed = 11,
    blkTrRowOutComplete = 12,
    blkTrTextOutMore = 13,
    blkTrTextOutFailed = 14,
    blkTrTextOutDone = 15,
    blkTrDescribe = 16,
    blkTrDefault = 17,
    blkTrDoneBatch = 18,
    blkTrDoneAll = 19,
    blkTrDoneCancel = 20,
    blkTrInit2 = 21,
    blkTrColVal = 22,
    blkTrGetRow = 23,
    blkTrSendRow = 24,
    blkTrGetText = 25,
    blkTrSendText = 26,
    blkTrRowAlloc = 27,
    blkTrRowDrop = 28
};

// API numbers.
enum BlkApi : int32_t {
    blkApiBind = 501,
    blkApiDescribe = 502,
    blkApiDefault = 503,
    // Completion handlers receive 504 to 507, so these four numbers are part of the public
    // interface and must not be renumbered.
    blkApiInit = 504,
    blkApiDone = 505,
    blkApiRowXfer = 506,
    blkApiTextXfer = 507,
    blkApiSendRow = 508,
    blkApiSendText = 509,
    blkApiDrop = 510,
    blkApiGetRow = 511,
    blkApiColVal = 512,
    blkApiGetText = 513,
    blkApiProps = 514,
    blkApiNone = 500
};

// Without extern, a const object at namespace scope would be private to each source file that
// includes this header.
extern const ComEventTable blkAllowedEvents;
extern const ComTransitionTable blkTransitions;

// The name functions take a plain int32_t, so the compiler cannot catch an event passed where a
// state is meant: 3 is a valid state, event and transition alike.
const char* blkStateName(int32_t state);
const char* blkEventName(int32_t event);
const char* blkTransitionName(int32_t transition);
const char* blkApiName(int32_t api);

} // namespace bulk

#endif
