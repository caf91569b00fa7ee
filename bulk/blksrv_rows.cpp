// The gateway's reading side: rows and text values from its client's bulk
// stream (blk_getrow, blk_colval, blk_gettext) and the row records they go
// into (blk_rowalloc, blk_rowdrop).
#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "bulk/blkops.h"
#include "bulk/blksrv_internal.h"
#include "bulk/blktables.h"
#include "platform/vrnexport.h"

using namespace bulk;

namespace bulk {

int32_t blkServerError(ServerThread* thread, int32_t number, const char* call,
                       const char* argument, const char* value)
{
    const BlkServerRoutines& srv = blkServer();
    // With the stubs in place getserver gives null and seterr does nothing, so the error goes
    // unreported but the caller still gets its 0.
    srv.seterr(srv.getserver(thread), thread, number, number == 16008 ? 15 : 10, call, argument,
               value);
    return 0;
}

bool blkOpenRow(const CS_BLK_ROW& row, BlkRowReader& reader)
{
    // Works from the row record alone, since getRow copied minlen into it; blk_colval can
    // therefore reopen a row long after it was read.
    return reader.open(row.image, row.rowLength, row.minlen);
}

bool blkLocateValue(const BlkRowReader& reader, const BlkColumn& column, const uint8_t** data,
                    int32_t* length)
{
    *data = nullptr;
    *length = 0;
    // A variable column always answers true, and a missing value shows only in data and length.
    // Only a fixed column can make the row count as malformed.
    if (column.isVariable()) {
        reader.variable(column.variableNumber(), data, length);
        return true;
    }
    const uint8_t* p = reader.fixed(column.offset, column.length);
    if (p == nullptr)
        return false;
    *data = p;
    *length = column.length;
    return true;
}

} // namespace bulk

namespace {

bool inBulkCopy(ServerThread* thread)
{
    int32_t state = 0;
    // Both the call and the value must be 1; state starts at 0, so a call that leaves it unset
    // counts as not being in bulk copy.
    return blkServer().threadProps(thread, SRV_GET, SRV_T_BULK_STATE, &state, 4, nullptr) == 1 &&
           state == 1;
}

bool isTextOrLabel(uint8_t serverType)
{
    return blkIsTextType(serverType) || blkIsLabelType(serverType);
}

// The text, image and label columns whose values the client sends: in a
// labelled table the label column only when the rows carry labels.
int32_t sentTextColumns(const BlkDesc* desc)
{
    // getRow applies the same test when it counts null values in textsDone. The two must agree, or
    // textsDone would not meet textCount at the end of the row.
    int32_t n = 0;
    for (size_t i = 0; i < desc->columns.size(); ++i)
        if (isTextOrLabel(desc->columns[i].serverType) && !(desc->labelled && i == 0 && !desc->labels))
            ++n;
    return n;
}

// Turns a number or date value of the client's byte order into the host's
// with vserver's converters (which do nothing when the orders agree).
void toHostOrder(ServerThread* thread, int32_t clientType, uint8_t* value, int32_t length)
{
    const BlkServerRoutines& srv = blkServer();
    // Converts count adjacent pieces of size bytes each, and only when they fill the value
    // exactly. An 8-byte money value is turned at offsets 0 and 4; a money value of another length
    // is left alone, as is any value when there is no converter.
    auto apply = [&](int32_t size, int32_t count) {
        if (length != size * count)
            return;
        if (ServerByteConverter convert = srv.getXdrrecv(thread, size))
            for (int32_t k = 0; k < count; ++k)
                convert(value + k * size);
    };
    switch (clientType) {
    case VC_SMALLINT_TYPE: apply(2, 1); break;
    case VC_INT_TYPE: case VC_REAL_TYPE: case VC_SMALLMONEY_TYPE: apply(4, 1); break;
    case VC_FLOAT_TYPE: apply(8, 1); break;
    case VC_MONEY_TYPE: case VC_DATETIME_TYPE: apply(4, 2); break; // two 4-byte halves
    case VC_SMALLDATETIME_TYPE: apply(2, 2); break;
    default: break;
    }
}

// The checks every thread call starts with: answers 1 to go on.
int32_t checkThreadCall(ServerThread* thread, BlkDesc* desc, const char* call)
{
    // The thread is checked first because the errors below are reported through it, and the handle
    // is tested for null before its magic is read.
    if (blkServer().chksrvproc(thread, call) != 1)
        return 0;
    if (desc == nullptr)
        return blkServerError(thread, 16108, call, "blkhandle");
    if (desc->magic != blkMagic)
        return blkServerError(thread, 16218, call);
    return 1;
}

// A row is complete when all its text values have been read.
bool textsPending(const CS_BLK_ROW* row)
{
    return (row->status & blkRowReceived) && row->textsDone < row->textCount;
}

int32_t getRow(ServerThread* thread, BlkDesc* desc, CS_BLK_ROW* row)
{
    const char* call = "blk_getrow()";
    const BlkServerRoutines& srv = blkServer();
    // Tested before anything is read from the stream, so the end of the data is an answer of its
    // own and not a failed read.
    if (srv.enddataTest(thread) == 1)
        return BLK_END_DATA;
    if (!inBulkCopy(thread))
        return blkServerError(thread, 16200, call);
    // Unread text values still stand in the stream ahead of the next row, so blk_gettext must take
    // them first. This answers 0 without reporting an error.
    if (textsPending(row))
        return 0;
    int16_t length = 0;
    if (srv.getint(thread, &length, 2) != 1)
        return blkServerError(thread, 16207, call);
    // Checked before the read, because getchar puts this many bytes into image, which holds
    // blkRowBufferSize.
    if (length < 1 || length > blkRowBufferSize)
        return blkServerError(thread, 16207, call);
    if (srv.getchar(thread, row->image, length) != 1)
        return blkServerError(thread, 16207, call);
    // From here until the whole row has been decoded the record counts as not received, so a
    // malformed row is refused by blk_colval, blk_sendrow and blk_gettext.
    row->status = 0;
    row->rowLength = length;
    row->minlen = static_cast<int16_t>(desc->minlen);
    // Points into the descriptor's own column list and does not copy it, so it holds only while
    // that list is unchanged.
    row->columns = desc->columns.data();
    row->columnCount = desc->columnCount;
    row->textCount = sentTextColumns(desc);
    row->textsDone = 0;
    row->sentBytes = 0;
    row->firstPiece = 1;
    desc->textRemaining = 0;
    // The row length inside the row is in the client's byte order; it is
    // made the host's before anything is located with it.
    if (row->image[0] > 0 && desc->minlen + 2 <= length) {
        // The two bytes at minlen must lie within what was received: with a minlen of 10 the row
        // needs at least 12 bytes.
        if (ServerByteConverter convert = srv.getXdrrecv(thread, 2))
            convert(row->image + desc->minlen);
    }
    BlkRowReader reader;
    if (!blkOpenRow(*row, reader))
        return blkServerError(thread, 16207, call);
    // Values are converted in place inside image, so blk_colval reads the converted bytes and
    // blk_sendrow forwards them without further work.
    for (size_t i = 0; i < desc->columns.size(); ++i) {
        const BlkColumn& column = desc->columns[i];
        const uint8_t* data = nullptr;
        int32_t valueLength = 0;
        if (!blkLocateValue(reader, column, &data, &valueLength))
            return blkServerError(thread, 16207, call);
        if (data != nullptr && valueLength > 0) {
            // Numbers and dates go on in the host's order, the order of the
            // descriptor's own login.
            toHostOrder(thread, column.clientType, const_cast<uint8_t*>(data), valueLength);
            if (!isTextOrLabel(column.serverType))
                srv.charsetTrans(thread, column.serverType, const_cast<uint8_t*>(data),
                                 valueLength);
        } else if (isTextOrLabel(column.serverType) && !(desc->labelled && i == 0 && !desc->labels)) {
            ++row->textsDone; // a null text value: nothing follows the row for it
        }
    }
    // Set only after every column was located, which makes this bit the sign that the image can be
    // used.
    row->status |= blkRowReceived;
    desc->descFlags |= blkDescRowReceived;
    srv.cscvtchk(thread, call);
    // textCount includes null values. A row whose text values are all null still answers
    // BLK_HAS_TEXT, and the first blk_gettext then gives BLK_END_DATA with 0 bytes.
    return row->textCount > 0 ? BLK_HAS_TEXT : 1;
}

// Reads two zero bytes and a type byte, then a part that depends on the type. Text types carry a
// 1-byte column, a 2-byte offset and a 4-byte length, 10 bytes in all. Labels carry a 2-byte
// offset and a 1-byte length, 6 in all, so a label has at most 255 bytes. Any other lead or a
// short read answers 0, and getText reports it.
int32_t readTextHeader(ServerThread* thread, CS_BLK_ROW* row, int32_t* total)
{
    const BlkServerRoutines& srv = blkServer();
    uint8_t lead[3];
    if (srv.getchar(thread, lead, 3) != 1 || lead[0] != 0 || lead[1] != 0)
        return 0;
    row->textType = lead[2];
    int16_t offset = 0;
    if (blkIsTextType(lead[2])) {
        uint8_t column = 0;
        int32_t length = 0;
        if (srv.getchar(thread, &column, 1) != 1 || srv.getint(thread, &offset, 2) != 1 ||
            srv.getint(thread, &length, 4) != 1)
            return 0;
        row->textColumn = column;
        *total = length;
    } else if (blkIsLabelType(lead[2])) {
        uint8_t length = 0;
        if (srv.getint(thread, &offset, 2) != 1 || srv.getchar(thread, &length, 1) != 1)
            return 0;
        row->textColumn = 0;
        *total = length;
    } else {
        return 0;
    }
    row->textOffset = offset;
    row->textTotal = *total;
    // Set only for a complete header; getText clears it when the value has been read to its end.
    row->status |= blkRowTextHeader;
    return 1;
}

// Hands out one value in pieces of at most buflen bytes, keeping the rest in desc->textRemaining
// between calls. For a total of 1000 and a buflen of 400 the calls give 400, 400 and 200 bytes,
// and the third one closes the value.
int32_t getText(ServerThread* thread, BlkDesc* desc, CS_BLK_ROW* row, void* buffer,
                int32_t buflen, int32_t* bytesRead)
{
    const char* call = "blk_gettext()";
    const BlkServerRoutines& srv = blkServer();
    if (!inBulkCopy(thread))
        return blkServerError(thread, 16200, call);
    *bytesRead = 0;
    if (!(row->status & blkRowReceived) || row->textsDone >= row->textCount)
        return BLK_END_DATA;
    // True only between values; a partly read value has textRemaining above 0 and goes on without
    // a new header.
    if (desc->textRemaining == 0 && !(row->status & blkRowTextHeader)) {
        int32_t total = 0;
        if (readTextHeader(thread, row, &total) != 1)
            return blkServerError(thread, 16207, call);
        desc->textRemaining = total;
    }
    // The length comes from the client as a signed number, so a negative one is stopped before it
    // is used as a byte count.
    if (desc->textRemaining < 0)
        return blkServerError(thread, 16202, call, "read");
    int32_t n = std::min(desc->textRemaining, buflen);
    if (n > 0) {
        if (srv.getchar(thread, buffer, n) != 1)
            return blkServerError(thread, 16207, call);
        // Only blkText goes through the character set conversion; other types reach the caller as
        // received. It runs on each piece by itself, in the caller's buffer.
        if (row->textType == blkText)
            srv.charsetTrans(thread, blkText, buffer, n);
    }
    desc->textRemaining -= n;
    *bytesRead = n;
    if (desc->textRemaining > 0)
        return 1;
    desc->textRemaining = 0;
    row->status &= ~blkRowTextHeader;
    // A value of length 0 also ends here at once, with 0 bytes read.
    ++row->textsDone;
    srv.cscvtchk(thread, call);
    // The last piece of the row's last value comes together with BLK_END_DATA, so the caller must
    // use bytesRead before stopping. An answer of 1 covers both more of this value and another
    // value to follow.
    return row->textsDone >= row->textCount ? BLK_END_DATA : 1;
}

} // namespace

extern "C" VRN_EXPORT int32_t blk_getrow(ServerThread* thread, BlkDesc* desc, CS_BLK_ROW* row)
{
    const char* call = "blk_getrow()";
    if (checkThreadCall(thread, desc, call) != 1)
        return 0;
    if (row == nullptr)
        return blkServerError(thread, 16108, call, "row");
    if (blkServer().stVerify(thread, call) != 1)
        return 0;
    int32_t r = blkEnter(desc, blkEvGetRow);
    if (r != 1)
        return r;
    r = getRow(thread, desc, row);
    // Applied whatever getRow answered, so a failed read or the end of the data goes through the
    // state table too.
    blkApplyTransition(desc, blkTrGetRow);
    return r;
}

extern "C" VRN_EXPORT int32_t blk_colval(ServerThread* thread, BlkDesc* desc, CS_BLK_ROW* row,
                                         int32_t colnum, void* value, int32_t valuelen,
                                         int32_t* outlen)
{
    const char* call = "blk_colval";
    if (checkThreadCall(thread, desc, call) != 1)
        return 0;
    if (row == nullptr)
        return blkServerError(thread, 16108, call, "row");
    if (value == nullptr)
        return blkServerError(thread, 16108, call, "value");
    if (outlen == nullptr)
        return blkServerError(thread, 16108, call, "outlen");
    if (valuelen <= 0)
        return blkServerError(thread, 16110, call, "buffer length");
    if (blkServer().stVerify(thread, call) != 1)
        return 0;
    int32_t r = blkEnter(desc, blkEvColVal);
    if (r != 1)
        return r;
    // The work sits in a lambda so that each of its early returns still reaches the transition
    // below.
    r = [&]() -> int32_t {
        if (!(row->status & blkRowReceived))
            return blkServerError(thread, 16217, call);
        int32_t index = blkTableColumn(desc, colnum);
        if (index < 0)
            return blkServerError(thread, 16049, call, "this table", std::to_string(colnum).c_str());
        const BlkColumn& column = desc->columns[static_cast<size_t>(index)];
        // The row itself does not hold these values; they follow it in the stream and are read
        // with blk_gettext.
        if (isTextOrLabel(column.serverType))
            return blkServerError(thread, 16216, call);
        if (!inBulkCopy(thread))
            return blkServerError(thread, 16200, call);
        const uint8_t* data = nullptr;
        int32_t length = 0;
        BlkRowReader reader;
        if (!blkOpenRow(*row, reader) || !blkLocateValue(reader, column, &data, &length))
            return blkServerError(thread, 16207, call);
        // Declared outside the branch because data may point at it until the copy below.
        uint8_t bit = 0;
        if (column.serverType == blkBit && data != nullptr) {
            // A bit shares its byte with others: the value is its own bit.
            bit = (*data >> (column.status & blkStatusBitMask)) & 1;
            data = &bit;
            length = 1;
        }
        // A buffer that is too small is an error and not a shortened copy; value and outlen stay
        // untouched.
        if (valuelen < length)
            return blkServerError(thread, 16128, call, "column data");
        // For a column without a value nothing is copied: the caller gets 1 with an outlen of 0.
        if (length > 0)
            std::memcpy(value, data, static_cast<size_t>(length));
        *outlen = length;
        return 1;
    }();
    blkApplyTransition(desc, blkTrColVal);
    return r;
}

extern "C" VRN_EXPORT int32_t blk_gettext(ServerThread* thread, BlkDesc* desc, CS_BLK_ROW* row,
                                          void* buffer, int32_t buflen, int32_t* bytesRead)
{
    const char* call = "blk_gettext()";
    if (checkThreadCall(thread, desc, call) != 1)
        return 0;
    if (row == nullptr)
        return blkServerError(thread, 16108, call, "row");
    if (buffer == nullptr)
        return blkServerError(thread, 16108, call, "buf");
    if (bytesRead == nullptr)
        return blkServerError(thread, 16108, call, "bytes_read");
    if (buflen <= 0)
        return blkServerError(thread, 16110, call, "buflen");
    int32_t r = blkEnter(desc, blkEvGetText);
    if (r != 1)
        return r;
    // getText sets bytesRead to 0 only after its bulk copy check, so after an earlier failure the
    // caller's old count is still there.
    r = getText(thread, desc, row, buffer, buflen, bytesRead);
    blkApplyTransition(desc, blkTrGetText);
    return r;
}

extern "C" VRN_EXPORT int32_t blk_rowalloc(ServerThread* thread, BlkDesc* desc, CS_BLK_ROW** row)
{
    const char* call = "blk_rowalloc()";
    if (checkThreadCall(thread, desc, call) != 1)
        return 0;
    if (row == nullptr)
        return blkServerError(thread, 16108, call, "row");
    const BlkServerRoutines& srv = blkServer();
    // The memory comes from vserver's allocator, so the record must go back through blk_rowdrop,
    // which uses the matching srv_free.
    void* memory = srv.alloc(sizeof(CS_BLK_ROW));
    if (memory == nullptr)
        return blkServerError(thread, 16008, call, "row", std::to_string(sizeof(CS_BLK_ROW)).c_str());
    // The zeros matter: with status 0 the first blk_getrow sees no pending text values, and the
    // calls that need a received row refuse this one.
    srv.bzero(memory, sizeof(CS_BLK_ROW));
    *row = static_cast<CS_BLK_ROW*>(memory);
    return 1;
}

extern "C" VRN_EXPORT int32_t blk_rowdrop(ServerThread* thread, BlkDesc* desc, CS_BLK_ROW* row)
{
    const char* call = "blk_rowdrop()";
    if (checkThreadCall(thread, desc, call) != 1)
        return 0;
    if (row == nullptr)
        return blkServerError(thread, 16108, call, "row");
    // blk_sendtext leaves the row in the descriptor; it is forgotten here so that no pointer to
    // freed memory remains.
    if (desc->sendRow == row)
        desc->sendRow = nullptr;
    blkServer().free(row);
    return 1;
}
