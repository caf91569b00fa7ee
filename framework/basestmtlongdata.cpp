// SQLGetData on a long value that the server driver reads in pieces: each
// call takes the next bytes of the value straight into the application's
// buffer, so a value of any size is never held whole by the driver.
//
// Character targets of a text value get as many bytes as fit before the NUL;
// of a binary value half as many, turned into hexadecimal digits in place;
// binary targets get the buffer's length. A piece that leaves bytes behind
// answers SQL_NO_TOTAL with 01004. Any other target takes the value whole
// from a short read: a value longer than that is no number or date (22018).
#include <cstring>

#include "framework/basedescriptor.h"
#include "framework/basestatement.h"
#include "framework/basevalueconvert.h"
#include "framework/convertdiag.h"
#include "support/convert.h"

namespace {

constexpr uint16_t MSG_DATA_TRUNCATED_COLUMN = 6008;
constexpr uint16_t SQLSTATE_07009 = 19;
constexpr uint16_t SQLSTATE_HY003 = 62;
// The longest text a number, a date or an interval is read from.
constexpr int64_t kShortReadMax = 80;

bool isBinarySql(SQLSMALLINT t) {
    return t == SQL_BINARY || t == SQL_VARBINARY || t == SQL_LONGVARBINARY;
}

} // namespace

bool BaseStatement::readsInPieces(uint16_t) {
    return false;
}

NxStatus BaseStatement::readColumnPiece(uint16_t, void*, int64_t, int64_t* got, bool* ended) {
    *got = 0;
    *ended = true;
    return NX_OK;
}

NxStatus BaseStatement::columnTotalLength(uint16_t, int64_t* total) {
    *total = -1;
    return NX_OK;
}

NxStatus BaseStatement::getDataInPieces(uint16_t column, SQLSMALLINT cType, BaseOutString* out, bool* noData) {
    *noData = false;
    if (out->checkLength() != NX_OK)
        return NX_ERROR;
    if (column != lastGetDataColumn) {
        lastGetDataColumn = column;
        lastGetDataType = cType;
        getDataOffset = 0;
        getDataExhausted = false;
    } else if (getDataExhausted) {
        *noData = true;
        return NX_OK;
    } else if (getDataOffset > 0 && cType != lastGetDataType) {
        addOdbcError(SQLSTATE_HY003);
        return NX_ERROR;
    }
    const BaseIRDRecord* r = irdRecord(column);
    if (!r) {
        addOdbcError(SQLSTATE_07009);
        return NX_ERROR;
    }
    bool binary = isBinarySql(r->type);
    int64_t capacity = out->buffer ? out->bufferLength : 0;
    int64_t readSize = 0;
    if (cType == SQL_C_CHAR)
        readSize = capacity > 0 ? (binary ? (capacity - 1) / 2 : capacity - 1) : 0;
    else if (cType == SQL_C_BINARY)
        readSize = capacity;
    else
        readSize = kShortReadMax;

    if (readSize == 0) {
        // Nothing fits: the length of what is left, and the warning.
        int64_t total = -1;
        if (columnTotalLength(column, &total) != NX_OK)
            return NX_ERROR;
        if (total <= 0 && getDataOffset == 0) {
            getDataExhausted = true;
            return out->setNull();
        }
        int64_t left = total - getDataOffset;
        if (cType == SQL_C_CHAR && capacity > 0)
            static_cast<char*>(out->buffer)[0] = 0;
        out->setLength(cType == SQL_C_CHAR && binary ? 2 * left : left);
        if (left > 0)
            addOdbcWarning(SQLSTATE_01004, MSG_DATA_TRUNCATED_COLUMN) << uint32_t{column};
        return NX_OK;
    }

    char scratch[kShortReadMax];
    bool intoScratch = cType != SQL_C_CHAR && cType != SQL_C_BINARY;
    void* into = intoScratch ? static_cast<void*>(scratch) : out->buffer;
    int64_t got = 0;
    bool ended = false;
    if (readColumnPiece(column, into, readSize, &got, &ended) != NX_OK)
        return NX_ERROR;
    bool first = getDataOffset == 0;
    getDataOffset += got;
    if (got == 0 && ended) {
        getDataExhausted = true;
        if (first)
            return out->setNull(); // the server keeps no empty long value
        *noData = true;
        return NX_OK;
    }
    if (intoScratch) {
        getDataExhausted = true;
        if (!ended) {
            // A value this long is no number, date or interval.
            addOdbcError(convertdiag::S22018);
            return NX_ERROR;
        }
        return convertInternalToC(column, cType, out, scratch, got, binary ? IT_RAW : IT_CHAR);
    }
    int64_t delivered = got;
    if (cType == SQL_C_CHAR) {
        char* text = static_cast<char*>(out->buffer);
        if (binary) {
            hexifyHuge(text, text, static_cast<size_t>(got));
            delivered = 2 * got;
        }
        text[delivered] = 0;
    }
    getDataExhausted = ended;
    if (ended) {
        out->setLength(delivered);
        return NX_OK;
    }
    out->setLength(SQL_NO_TOTAL);
    addOdbcWarning(SQLSTATE_01004, MSG_DATA_TRUNCATED_COLUMN) << uint32_t{column};
    return NX_OK;
}
