// Sending what a reply holds so far without waiting for the packet or the
// chunk to fill: a row format the client wants to see before any row.
#include "platform/server/serverlibrary.h"
#include "platform/server/serverstate.h"
#include "platform/vrnexport.h"

namespace {

// After a flush the next packets go out one at a time, each after a look for
// the client's attention, so that a client that cancels on seeing the
// flushed bytes stops the reply within about a packet of the attention's
// arrival: for this many bytes, and for this long, so that a client the
// system schedules late is still caught early. Past both the writer is back
// to whole chunks; the packets written singly cost a few hundred writes at
// most.
constexpr size_t kEagerBytes = 65536;
constexpr int kEagerMilliseconds = 10;

} // namespace

VRN_EXPORT int32_t srv_flush(ServerThread* t) {
    if (!t || !t->replyOpen || t->replyEnded || t->failed || t->attention) return SRV_FAIL;
    // A described row result whose format has not gone yet goes now.
    if (!t->columns.empty() && !t->formatSent && !t->sendRowFormat()) return SRV_FAIL;
    if (!t->writer->flushNow(kEagerBytes, kEagerMilliseconds)) return SRV_FAIL;
    return t->failed || t->attention ? SRV_FAIL : SRV_SUCCEED;
}
