// Text and image values of the current row read by SQLGetData in pieces:
// each piece goes from the client library's row straight into the
// application's buffer with ct_get_data, so the driver never holds a long
// value whole. Columns before it are read first (the client library reads a
// row's columns in order); an earlier long column passed on the way is
// skipped, since SQLGetData cannot go back to it.
#include <cstring>

#include "driver/vrnconnection.h"
#include "driver/vrndescriptor.h"
#include "driver/vrnstatement.h"
#include "framework/currentlist.h"

bool VrnStatement::isLongColumn(uint16_t column) const {
    auto* r = static_cast<const VrnIRDRecord*>(irdRecord(column));
    return r && (r->serverDatatype == VC_TEXT_TYPE || r->serverDatatype == VC_IMAGE_TYPE);
}

bool VrnStatement::readsInPieces(uint16_t column) {
    if (catalogResult || !command || !unbound_ || !boundColumns || column < boundColumns || batchRow == 0)
        return false;
    // A column read whole already (a bound long column) is delivered from
    // what was read.
    return isLongColumn(column) && (column > nextColumn || column == pieceColumn_);
}

NxStatus VrnStatement::startPieces(uint16_t column) {
    if (column == pieceColumn_)
        return NX_OK;
    // SQLGetData cannot go back to an earlier long column: it is passed unread.
    for (uint16_t c = static_cast<uint16_t>(nextColumn + 1); c < column; ++c)
        if (isLongColumn(c))
            unbound_[c].length = kPassedLongValue;
    if (nextColumn + 1 < column && readUnbound(static_cast<uint16_t>(column - 1)) != NX_OK)
        return NX_ERROR;
    pieceColumn_ = column;
    nextColumn = column;
    return NX_OK;
}

NxStatus VrnStatement::readColumnPiece(uint16_t column, void* into, int64_t room, int64_t* got, bool* ended) {
    *got = 0;
    *ended = false;
    if (startPieces(column) != NX_OK)
        return NX_ERROR;
    int32_t n = 0;
    int32_t rc = ct_get_data(command, column, into, room > INT32_MAX ? INT32_MAX : static_cast<int32_t>(room), &n);
    if (rc != VC_SUCCEED && rc != VC_END_ITEM && rc != VC_END_DATA) {
        if (!baseCurrentListHasError())
            addOdbcError(SQLSTATE_HY000);
        return NX_ERROR;
    }
    *got = n > 0 ? n : 0;
    *ended = rc != VC_SUCCEED;
    auto* r = static_cast<const VrnIRDRecord*>(irdRecord(column));
    if (*got && r->serverDatatype == VC_TEXT_TYPE && connection->translation.isLoaded()) {
        const void* piece = into;
        if (translateToDriver(r->type, &piece, *got) != NX_OK)
            return NX_ERROR;
        std::memcpy(into, piece, static_cast<size_t>(*got));
    }
    return NX_OK;
}

NxStatus VrnStatement::columnTotalLength(uint16_t column, int64_t* total) {
    *total = -1;
    if (startPieces(column) != NX_OK)
        return NX_ERROR;
    ClientIoDesc desc{};
    if (ct_data_info(command, VC_GET, column, &desc) != VC_SUCCEED) {
        if (!baseCurrentListHasError())
            addOdbcError(SQLSTATE_HY000);
        return NX_ERROR;
    }
    *total = desc.totalLength > 0 ? desc.totalLength : -1;
    return NX_OK;
}
