// The server side of bulkcp32: the routines bound from vserver, the row
// record, and the helpers the server-side entry points share.
#ifndef KES_BULK_BLKSRV_INTERNAL_H
#define KES_BULK_BLKSRV_INTERNAL_H

#include <cstdint>

#include "bulk/blkdesc.h"
#include "bulk/blksrv_api.h"
#include "platform/server/serverbulk.h"

// One received row (allocated zero-filled by blk_rowalloc).
struct CS_BLK_ROW {
    int16_t rowLength;
    int16_t minlen;
    uint8_t image[bulk::blkRowBufferSize];
    const bulk::BlkColumn* columns;
    int32_t columnCount;
    int32_t textCount; // text, image and label columns the client sends
    uint32_t status;
    // The header of the current text value.
    uint8_t textType;
    uint8_t textColumn;
    int16_t textOffset;
    int32_t textTotal;
    int32_t textsDone;
    int32_t sentBytes; // of the current value, by blk_sendtext
    int32_t firstPiece;
};

namespace bulk {

enum : uint32_t {
    blkRowReceived = 0x1,   // CS_BLK_ROW status: a row is in the record
    blkRowTextHeader = 0x4  // the current text value's header has been read
};
// descFlags: a row has been received on this descriptor.
constexpr uint32_t blkDescRowReceived = 0x20;

// The vserver routines, in the order they are looked up.
struct BlkServerRoutines {
    decltype(&srv_thread_props) threadProps;
    decltype(&srv_alloc) alloc;
    decltype(&srv_bzero) bzero;
    decltype(&srv_descfmt) descfmt;
    decltype(&srv_bind) bind;
    decltype(&srv_xferdata) xferdata;
    decltype(&srv_senddone) senddone;
    decltype(&srv_free) free;
    decltype(&srv__charset_trans) charsetTrans;
    decltype(&srv__chksrvproc) chksrvproc;
    decltype(&srv__cscvtchk) cscvtchk;
    decltype(&srv__enddata_test) enddataTest;
    decltype(&srv__get_xdrrecv) getXdrrecv;
    decltype(&srv__getchar) getchar;
    decltype(&srv__getint) getint;
    decltype(&srv__getserver) getserver;
    decltype(&srv__seterr) seterr;
    decltype(&srv__st_verify) stVerify;
};

// The routines in use: vserver's while a descriptor holds the library,
// otherwise stubs that answer 0 or null.
const BlkServerRoutines& blkServer();

// At blk_alloc: loads vserver and binds the routines; true when this call
// holds a load that blkReleaseServerLibrary must give back.
bool blkBindServerLibrary();
void blkReleaseServerLibrary();

// Reports a server-side error to the thread's client (severity 10, 15 for
// 16008) and answers 0.
int32_t blkServerError(ServerThread* thread, int32_t number, const char* call,
                       const char* argument = nullptr, const char* value = nullptr);

// Opens a reader on a received row: false when the row is malformed.
bool blkOpenRow(const CS_BLK_ROW& row, BlkRowReader& reader);

// Where a column's value lies in the row: data null and length 0 for a
// column without a value. False when a fixed column lies outside the row.
bool blkLocateValue(const BlkRowReader& reader, const BlkColumn& column, const uint8_t** data,
                    int32_t* length);

// The entry protocol's checks (valid descriptor, not busy, not inside the
// message handler, an event the state allows): 1 to go on.
int32_t blkEnter(BlkDesc* desc, int32_t event);

} // namespace bulk

#endif
