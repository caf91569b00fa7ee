// Statement-level conversion: the value engines of basevalueconvert.h fed
// with the facts of the statement's descriptor records, the application's
// bound buffers found by bind offset, bind type and row, long values
// delivered in pieces, and the column or parameter number appended to every
// diagnostic a conversion posts.
#include <cstring>

#include "framework/baseconnection.h"
#include "framework/basectypesize.h"
#include "framework/basedescriptor.h"
#include "framework/basedescstates.h"
#include "framework/baseenv.h"
#include "framework/basestatement.h"
#include "framework/basevalueconvert.h"
#include "framework/basewidetext.h"
#include "support/convert.h"

namespace {

// The first text goes with the 01004 warning of a cut hexadecimal piece and takes the column as
// its argument. The other two are the suffixes that appendNumber adds.
constexpr uint16_t MSG_DATA_TRUNCATED_COLUMN = 6008;
constexpr uint16_t MSG_ERROR_IN_COLUMN = 6072;
constexpr uint16_t MSG_ERROR_IN_PARAMETER = 6073;

// Used as a mark: a conversion takes the count first, and whatever it posts afterwards has an
// index from that count upwards. A missing list counts as empty.
uint32_t recordCount() {
    NxErrorList* list = NxErrorKeeper::currentList();
    return list ? list->count : 0;
}

// Appends " Error in column n." (or parameter) to each record posted since
// `before`.
void appendNumber(uint32_t before, uint16_t message, uint16_t number) {
    // With one record before the conversion and three after it, records 1 and 2 get the suffix and
    // record 0, posted earlier, stays as it was. When nothing was posted the loop does not run.
    for (uint32_t i = before, end = recordCount(); i < end; ++i)
        appendMessageToErrorAt(message, i) << uint32_t{number};
}

// Narrow character types only. The piecewise delivery uses this to decide whether a value can be
// copied out as text.
bool isCharSql(SQLSMALLINT t) { return t == SQL_CHAR || t == SQL_VARCHAR || t == SQL_LONGVARCHAR; }

// Precision and scale are passed in because the IRD keeps them in precision and scale, the IPD in
// ipdPrecision and ipdScale. Type, length and the unsigned bit come from the common base record.
BaseValueShape shapeOf(const BaseRecord& r, SQLSMALLINT precision, SQLSMALLINT scale) {
    BaseValueShape s;
    s.sqlType = r.type;
    // A negative length becomes 0 before the cast, since -1 as an SQLULEN would be an enormous
    // size.
    s.lengthOrPrecision =
        static_cast<SQLULEN>(BaseRecord::isCharOrBinaryType(r.type) ? (r.length > 0 ? r.length : 0) : precision);
    s.scale = scale;
    s.isUnsigned = r.attributeBits & BaseRecord::ATTR_UNSIGNED;
    return s;
}

// The SQL_C_NUMERIC precision and scale an application record asks for.
void numericTarget(BaseValueShape* s, const BaseRecord* app) {
    if (!app)
        return;
    // A precision outside 1 to 38 leaves the shape's own default in place, while the scale is
    // taken over as it is.
    if (app->precision >= 1 && app->precision <= 38)
        s->numericPrecision = app->precision;
    s->numericScale = app->scale;
}

// Address of row `row` of a bound array: row-wise binding steps by the bind
// type, column-wise by the element size; the bind offset applies to both.
template <typename T> T* rowAddress(T* base, const BaseAXD* d, uint32_t row, SQLLEN elementSize) {
    // Null has to stay null. With an offset or a row step added it would look like a real buffer
    // to the tests for a missing one.
    if (!base)
        return nullptr;
    // The offset is read through the pointer at each call, so the application can move all its
    // buffers between fetches without binding again. With offset 16, row-wise bind type 40 and row
    // 2 the address is base + 16 + 80. Column-wise with 4-byte elements it is base + 16 + 8.
    SQLLEN offset = d->bindOffsetPtr ? *d->bindOffsetPtr : 0;
    SQLLEN step = d->bindType != SQL_BIND_BY_COLUMN ? static_cast<SQLLEN>(d->bindType) : elementSize;
    return reinterpret_cast<T*>(reinterpret_cast<char*>(base) + offset + step * static_cast<SQLLEN>(row));
}

// A BaseOutString on an application record's buffers at `row`. The
// indicator is kept apart only when it is not the length.
// A fixed-size C type's elements lie one type size apart in a column-wise
// array, whatever octet length the record holds (SQL_C_DEFAULT resolved).
BaseOutString boundTarget(const BaseAXD* d, const BaseRecord& r, uint32_t row, SQLSMALLINT cType) {
    // The caller must have resolved SQL_C_DEFAULT already, because the size is looked up from the
    // type itself. A size of 0 means the type has no fixed one, and the record's octet length is
    // the step.
    size_t fixed = baseCTypeOctetSize(cType);
    SQLLEN elementSize = fixed ? static_cast<SQLLEN>(fixed) : r.octetLength;
    BaseOutString out(rowAddress(static_cast<char*>(r.dataPtr), d, row, elementSize), r.octetLength,
                      rowAddress(r.octetLengthPtr, d, row, sizeof(SQLLEN)));
    // Both arrays hold SQLLEN elements, so column-wise they step by that size and not by the size
    // of the data element.
    if (r.indicatorPtr && r.indicatorPtr != r.octetLengthPtr)
        out.indicator = rowAddress(r.indicatorPtr, d, row, sizeof(SQLLEN));
    return out;
}

// The conversion flags of the application's ODBC version and the side.
uint16_t fetchFlags(const BaseStatement* s) {
    // The flag names the direction the data flows, not the kind of record: output parameters are
    // converted with these flags too.
    return static_cast<uint16_t>((s->connection->env->isOdbc2() ? CONVERT_ODBC2 : CONVERT_ODBC3) | CONVERT_FETCH);
}
uint16_t paramFlags(const BaseStatement* s) {
    return static_cast<uint16_t>((s->connection->env->isOdbc2() ? CONVERT_ODBC2 : CONVERT_ODBC3) | CONVERT_PARAM);
}

} // namespace

// The SQL side of the conversion comes from the IRD and the numeric target from the ARD. The ARD
// may have no record for the column, as when an unbound column is read in pieces, and then the
// numeric defaults stand. The mark is taken before the IRD lookup, so the 07009 for an unknown
// column carries the column number as well.
NxStatus BaseStatement::convertInternalToC(uint16_t column, SQLSMALLINT cType, BaseOutString* out, const void* data,
                                           int64_t length, uint16_t sourceType) {
    uint32_t before = recordCount();
    NxStatus status = NX_ERROR;
    if (const BaseIRDRecord* r = irdRecord(column)) {
        BaseValueShape shape = shapeOf(*r, r->precision, r->scale);
        shape.wideText = &connection->wideText;
        numericTarget(&shape, ard ? ard->record(column) : nullptr);
        status = BaseConvertInternalToC(shape, cType, out, data, length, sourceType, fetchFlags(this),
                                        connection->workArounds);
    } else {
        addOdbcError(DESC_07009);
    }
    appendNumber(before, MSG_ERROR_IN_COLUMN, column);
    return status;
}

// Called with a column and a row of the rowset. It finds the bound buffers and leaves the
// conversion to convertInternalToC. An unbound column is no error, it is skipped with NX_OK.
NxStatus BaseStatement::convertBoundColumn(uint16_t column, uint32_t row, const void* data, int64_t length,
                                           uint16_t sourceType) {
    auto* r = ard ? static_cast<const BaseAXDRecord*>(ard->record(column)) : nullptr;
    if (!r || !r->dataPtr)
        return NX_OK; // not bound
    const BaseIRDRecord* described = irdRecord(column);
    // The resolved type serves only to find the row's address. The bound type itself is passed on
    // below.
    SQLSMALLINT cType = r->boundCType == SQL_C_DEFAULT && described ? BaseMapSqlTypeToCType(described->type)
                                                                  : r->boundCType;
    BaseOutString out = boundTarget(ard, *r, row, cType);
    // A negative length means null. It is handled here, without the IRD, so the number has to be
    // appended here too.
    if (length < 0) {
        uint32_t before = recordCount();
        NxStatus status = out.setNull();
        appendNumber(before, MSG_ERROR_IN_COLUMN, column);
        return status;
    }
    // The column overload appends the column number to its own records; doing it here as well
    // would print it twice.
    return convertInternalToC(column, r->boundCType, &out, data, length, sourceType);
}

// The output side of a parameter: the buffers come from the APD and the SQL type from the IPD,
// with `row` selecting the element of the bound arrays. A parameter without a data pointer is
// skipped with NX_OK.
NxStatus BaseStatement::convertInternalToC(uint16_t parameter, const void* data, int64_t length, uint16_t sourceType,
                                           uint32_t row) {
    auto* a = apd ? static_cast<const BaseAXDRecord*>(apd->record(parameter)) : nullptr;
    auto* p = ipd ? static_cast<const BaseIPDRecord*>(ipd->record(parameter)) : nullptr;
    if (!a || !a->dataPtr)
        return NX_OK;
    uint32_t before = recordCount();
    SQLSMALLINT cType = a->boundCType == SQL_C_DEFAULT && p ? BaseMapSqlTypeToCType(p->type) : a->boundCType;
    BaseOutString out = boundTarget(apd, *a, row, cType);
    NxStatus status;
    // Null needs no type, so it is delivered even when the IPD has no record. Any other value
    // needs one and fails with 07009.
    if (length < 0) {
        status = out.setNull();
    } else if (!p) {
        addOdbcError(DESC_07009);
        status = NX_ERROR;
    } else {
        BaseValueShape shape = shapeOf(*p, p->ipdPrecision, p->ipdScale);
        shape.wideText = &connection->wideText;
        numericTarget(&shape, a);
        status = BaseConvertInternalToC(shape, cType, &out, data, length, sourceType, fetchFlags(this),
                                        connection->workArounds);
    }
    appendNumber(before, MSG_ERROR_IN_PARAMETER, parameter);
    return status;
}

// Delivers one piece per call. lastGetDataColumn, lastGetDataType, getDataOffset and
// getDataExhausted carry the position from call to call, and newResultDescribed resets the column,
// the offset and the exhausted flag. getDataOffset counts source bytes for character, hexadecimal
// and binary targets but UTF-16 units for SQL_C_WCHAR.
NxStatus BaseStatement::convertInternalToCHuge(uint16_t column, SQLSMALLINT cType, BaseOutString* out,
                                               const void* data, int64_t length, uint16_t sourceType, bool* noData) {
    if (noData)
        *noData = false;
    // Checked before the position is touched, so a refused call does not disturb a value that is
    // partly read.
    if (out->checkLength() != NX_OK) // refused before anything is delivered
        return NX_ERROR;
    // Asking for another column starts that one at offset 0. Only one position is kept, so going
    // back to an earlier column reads it from its beginning.
    if (column != lastGetDataColumn) {
        lastGetDataColumn = column;
        lastGetDataType = cType;
        getDataOffset = 0;
        getDataExhausted = false;
    } else if (getDataExhausted) {
        if (noData)
            *noData = true;
        return NX_OK;
    } else if (getDataOffset > 0 && cType != lastGetDataType) {
        // The offset counts in units of the type the pieces were read as, so it would point to the
        // wrong place under another type.
        addOdbcError(DESC_HY003);
        return NX_ERROR;
    }
    const BaseIRDRecord* r = irdRecord(column);
    if (!r) {
        addOdbcError(DESC_07009);
        return NX_ERROR;
    }
    uint32_t before = recordCount();
    NxStatus status = NX_OK;
    bool hexCut = false; // its warning names the column itself
    // What is left in bytes. The wide branch does not use it, since its offset is no byte offset;
    // it works out its own rest from getDataWide.
    int64_t remaining = length - getDataOffset;
    if (remaining < 0)
        remaining = 0;
    // A null value's length is negative and its data may be no address at all, so no offset is
    // added to it.
    const char* rest = static_cast<const char*>(data) + (length > 0 ? getDataOffset : 0);
    // One byte is kept for the terminator. Only the character branch uses this; binary data fills
    // the whole buffer.
    int64_t room = out->bufferLength > 0 ? out->bufferLength - 1 : 0;
    // Text needs both: a value that arrives as IT_CHAR and an SQL type that is narrow character or
    // lies in 101 to 113. Values in other internal forms are converted further down.
    bool textual = sourceType == IT_CHAR && (isCharSql(r->type) || (r->type >= 101 && r->type <= 113));
    // Resolved only after the comparison above, so lastGetDataType keeps the type as the caller
    // gave it and repeated calls with SQL_C_DEFAULT match.
    if (cType == SQL_C_DEFAULT)
        cType = BaseMapSqlTypeToCType(r->type);
    if (length < 0) {
        status = out->setNull();
        getDataExhausted = true;
    } else if (cType == SQL_C_CHAR && (textual || sourceType == IT_RAW)) {
        int64_t delivered;
        if (sourceType == IT_RAW) {
            // Two hexadecimal digits a byte, an even room.
            delivered = out->buffer ? (room & ~int64_t{1}) / 2 : 0;
            // A 10-byte buffer has room 9, rounded down to 8, so four source bytes go out as eight
            // digits and the terminator lands at index 8.
            if (delivered > remaining)
                delivered = remaining;
            if (out->buffer && out->bufferLength > 0) {
                hexify(static_cast<char*>(out->buffer), rest, static_cast<size_t>(delivered));
                static_cast<char*>(out->buffer)[2 * delivered] = 0;
            }
            // The length reported is that of everything left before this piece, in digits: 10
            // bytes left give 20, even if only 8 digits fit.
            out->setLength(2 * remaining);
            hexCut = delivered < remaining;
        } else {
            status = out->setValueHuge(rest, static_cast<uint64_t>(remaining), 1);
            // Worked out again to match what was copied. A 25-byte text read through a 10-byte
            // buffer moves the offset to 9, 18 and 25.
            delivered = !out->buffer ? 0 : remaining < room ? remaining : room;
        }
        getDataOffset += delivered;
        // Without a buffer the call only asks for the length. It must not end the value, which for
        // an empty one would otherwise happen because 0 equals 0.
        getDataExhausted = status == NX_OK && delivered == remaining && out->buffer;
    } else if (cType == SQL_C_WCHAR && textual) {
        // The value's UTF-16 form is made once, at its first piece.
        if (getDataOffset == 0) {
            getDataWide.clear();
            NxWideText& converter = connection->wideText;
            NxWideResult converted = converter.toWide(static_cast<const char*>(data), static_cast<size_t>(length),
                                                      &getDataWide);
            // The offset is still 0 after a failure, so the next call for this column converts the
            // value again.
            if (converted != NxWideResult::OK) {
                baseAddWideError(converted, converter.characterSet());
                return NX_ERROR;
            }
        }
        auto offset = static_cast<size_t>(getDataOffset);
        size_t left = getDataWide.size() > offset ? getDataWide.size() - offset : 0;
        size_t delivered = 0;
        status = baseDeliverWide(getDataWide.data() + offset, left, out, &delivered);
        getDataOffset += static_cast<SQLLEN>(delivered);
        getDataExhausted = status == NX_OK && delivered == left && out->buffer;
    } else if (cType == SQL_C_BINARY && (textual || sourceType == IT_RAW || BaseRecord::isCharOrBinaryType(r->type))) {
        status = out->setValueHuge(rest, static_cast<uint64_t>(remaining), 0);
        // No terminator here, so the full buffer counts: 25 bytes through a 10-byte buffer go out
        // as 10, 10 and 5.
        int64_t capacity = out->buffer ? out->bufferLength : 0;
        int64_t delivered = remaining < capacity ? remaining : capacity;
        getDataOffset += delivered;
        getDataExhausted = status == NX_OK && delivered == remaining && out->buffer;
    } else {
        // A fixed-size or converted value is delivered whole, once.
        status = convertInternalToC(column, cType, out, data, length, sourceType);
        // Set whether or not the conversion succeeded, so the next call for this column reports no
        // data. The early return avoids a second column number, as the overload has appended it
        // already.
        getDataExhausted = true;
        return status;
    }
    appendNumber(before, MSG_ERROR_IN_COLUMN, column);
    // Posted after appendNumber has run, otherwise the suffix would be added to a text that
    // already names the column.
    if (hexCut)
        addOdbcWarning(DESC_01004, MSG_DATA_TRUNCATED_COLUMN) << uint32_t{column};
    return status;
}

// For callers that know the type facts themselves. No descriptor record is read, and no column or
// parameter number is added to the diagnostics.
NxStatus BaseStatement::convertCToInternal(SQLSMALLINT cType, SQLULEN lengthOrPrecision, SQLSMALLINT scale,
                                           bool isUnsigned, const void* source, int64_t sourceLength,
                                           SQLSMALLINT sqlType, uint16_t targetType, void* target,
                                           int64_t* outLength, int64_t limit) {
    BaseValueShape shape;
    shape.sqlType = sqlType;
    shape.lengthOrPrecision = lengthOrPrecision;
    shape.scale = scale;
    shape.isUnsigned = isUnsigned;
    shape.wideText = &connection->wideText;
    return BaseConvertCToInternal(cType, shape, source, sourceLength, targetType, target, outLength, limit,
                                  paramFlags(this));
}

// Input of a parameter: the IPD record supplies the SQL shape and, through getCType, the type of
// the application's data. Without a record nothing is converted and 07009 is posted with the
// parameter number.
NxStatus BaseStatement::convertCToInternal(uint16_t parameter, const void* source, int64_t sourceLength,
                                           uint16_t targetType, void* target, int64_t* outLength, int64_t limit) {
    uint32_t before = recordCount();
    NxStatus status = NX_ERROR;
    if (auto* p = ipd ? static_cast<const BaseIPDRecord*>(ipd->record(parameter)) : nullptr) {
        BaseValueShape shape = shapeOf(*p, p->ipdPrecision, p->ipdScale);
        shape.wideText = &connection->wideText;
        status = BaseConvertCToInternal(p->getCType(), shape, source, sourceLength, targetType, target, outLength,
                                        limit, paramFlags(this));
    } else {
        addOdbcError(DESC_07009);
    }
    appendNumber(before, MSG_ERROR_IN_PARAMETER, parameter);
    return status;
}

// Application data on its way into a result column, described by the IRD. The internal type is
// derived from the column's SQL type and handed back in *targetType, which stays untouched when
// the column is unknown.
NxStatus BaseStatement::convertCToInternal(uint16_t column, SQLSMALLINT cType, const void* source,
                                           int64_t sourceLength, void* target, uint16_t* targetType,
                                           int64_t* outLength, int64_t limit) {
    uint32_t before = recordCount();
    NxStatus status = NX_ERROR;
    if (const BaseIRDRecord* r = irdRecord(column)) {
        BaseValueShape shape = shapeOf(*r, r->precision, r->scale);
        shape.wideText = &connection->wideText;
        *targetType = BaseInternalTypeOfSqlType(r->type, shape.isUnsigned);
        // The parameter flags apply although this is a column, because the data comes from the
        // application.
        status = BaseConvertCToInternal(cType, shape, source, sourceLength, *targetType, target, outLength, limit,
                                        paramFlags(this));
    } else {
        addOdbcError(DESC_07009);
    }
    appendNumber(before, MSG_ERROR_IN_COLUMN, column);
    return status;
}
