// How the conversion engines report: every diagnostic goes through these few
// functions onto the calling thread's current error list, with the
// SQLSTATE's standard text or a framework message.
#ifndef KES_FRAMEWORK_CONVERTDIAG_H
#define KES_FRAMEWORK_CONVERTDIAG_H

#include <cstdint>

#include "framework/baseerror.h"
#include "framework/currentlist.h"
#include "support/nxerror.h"

namespace convertdiag {

// Entries of the framework's SQLSTATE table that conversion raises.
enum : uint16_t {
    S01004 = 4,  // string data, right truncated
    S01S07 = 14, // fractional truncation
    S07006 = 17, // restricted data type attribute violation
    S22001 = 32, // string data, right truncated (error)
    S22003 = 34, // numeric value out of range
    S22007 = 36, // invalid datetime format
    S22008 = 37, // datetime field overflow
    S22015 = 40, // interval field overflow
    S22018 = 41, // invalid character value
};

inline NxStatus fail(uint16_t state) {
    addOdbcError(state);
    return NX_ERROR;
}
inline NxError& error(uint16_t state, uint16_t message) { return addOdbcError(state, message); }
inline void warn(uint16_t state) { addOdbcWarning(state); }

// Records on the current list, to tell later whether a step posted one.
inline uint32_t recordCount() {
    return baseCurrentRecordCount();
}
// Removes the last record only when there are more than `before`.
inline void clearRecordsPostedSince(uint32_t before) {
    baseDropRecordsAfter(before);
}

} // namespace convertdiag

#endif
